// The file browser's edit mode: selection, the edit-mode buttons and drawer, delete, new folder,
// rename with its name guard, the swipe buttons, and the start of copy and move.
#include "browser/kt_downloaded_view_controller.h"

namespace browser {

using platform::ui::BarButtonItem;
using platform::ui::IndexPath;
using platform::ui::TableView;
using platform::ui::TableViewCell;

void KTDownloadedViewController::editBarButtonTapped(BarButtonItem&) {}

void KTDownloadedViewController::updateToolBarIconsState() {}

void KTDownloadedViewController::didDeselectRowAtIndexPath(TableView&, const IndexPath&) {}

void KTDownloadedViewController::deleteBarButtonTapped(BarButtonItem&) {}

void KTDownloadedViewController::deleteSelectedItems() {}

void KTDownloadedViewController::createFolderBarButtonTapped(BarButtonItem&) {}

void KTDownloadedViewController::createNewFolder(const std::string&) {}

void KTDownloadedViewController::renameButtonTappedAtIndexPath(const IndexPath&) {}

void KTDownloadedViewController::renameFileTo(const std::string&) {}

void KTDownloadedViewController::textFieldEditingChanged(platform::ui::TextField&) {}

void KTDownloadedViewController::copyBarButtonTapped(BarButtonItem&) {}

void KTDownloadedViewController::moveBarButtonTapped(BarButtonItem&) {}

KTFileModels KTDownloadedViewController::getSelectedFileModels() { return {}; }

void KTDownloadedViewController::copySelectedItems(KTFileModels) {}

void KTDownloadedViewController::moveSelectedItems(KTFileModels) {}

bool KTDownloadedViewController::renameSwipeButtonTapped(TableViewCell&) { return true; }

bool KTDownloadedViewController::moveSwipeButtonTapped(TableViewCell&) { return true; }

bool KTDownloadedViewController::copySwipeButtonTapped(TableViewCell&) { return true; }

void KTDownloadedViewController::closeDrawerOnDisappear() {}

// The folder picker's scenes.
void registerEditingScenes(platform::ui::Storyboard&) {}

}  // namespace browser
