// The file browser's edit mode: selection, the edit-mode buttons and drawer, delete, new folder,
// rename with its name guard, the swipe buttons, and the start of copy and move.
#include <typeinfo>

#include "browser/browser_support.h"
#include "browser/entry_names.h"
#include "browser/file_tree_operations.h"
#include "browser/file_work.h"
#include "browser/folder_picker_view_controller.h"
#include "browser/kt_downloaded_view_controller.h"
#include "foundation/utility.h"
#include "platform/core/path.h"
#include "platform/log/log.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image.h"
#include "platform/ui/image_cache.h"
#include "platform/ui/index_path.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/text_field.h"

namespace browser {

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::AlertControllerStyle;
using platform::ui::BarButtonItem;
using platform::ui::IndexPath;
using platform::ui::ProgressOverlay;
using platform::ui::TableView;
using platform::ui::TableViewCell;
using platform::ui::TextField;

namespace {

constexpr char kCancelTitle[] = "الغاء";
constexpr char kFolderNameTaken[] = "اسم المجلد مستخدم";
constexpr char kFileNameTaken[] = "اسم الملف مستخدم";
constexpr char kRenameFailed[] = "Error occured while renaming file:\n";  // spelled so
// A typed name that would reach outside the listed folder.
constexpr char kInvalidName[] = "اسم غير صالح";

// The prompts' text field: no corrections, no capitals, the name guard on every edit.
std::function<void(TextField&)> promptField(KTDownloadedViewController* target, std::string text) {
    return [target, text = std::move(text)](TextField& field) {
        field.setAutocorrectionType(platform::ui::AutocorrectionType::no);
        field.setAutocapitalizationType(platform::ui::AutocapitalizationType::none);
        field.setText(text);
        field.addEditingChangedAction([target](TextField& f) { target->textFieldEditingChanged(f); });
    };
}

// The text of the prompt's only field.
std::string fieldText(const std::weak_ptr<AlertController>& weakAlert) {
    const auto alert = weakAlert.lock();
    if (!alert || alert->textFields().empty()) return {};
    return alert->textFields().front()->text();
}

bool isFileExists(const platform::Error& error) {
    return error.domain == platform::kPOSIXErrorDomain && error.code == EEXIST;
}

// Presents the folder picker for the records.
void openFolderPicker(KTDownloadedViewController& screen, KTFileModels records, bool copying) {
    const auto board = screen.storyboard();
    const auto nav = board ? board->instantiate<platform::ui::NavigationController>(
                                 FolderPickerViewController::kNavigationSceneIdentifier)
                           : nullptr;
    if (!nav || nav->viewControllers().empty()) return;
    const auto picker = std::dynamic_pointer_cast<FolderPickerViewController>(nav->viewControllers().front());
    if (!picker) return;
    picker->selectedFiles = std::move(records);
    picker->isCopying = copying;
    screen.presentViewController(nav, true);
}

}  // namespace

// --- Edit mode and selection -----------------------------------------------------------------

void KTDownloadedViewController::editBarButtonTapped(BarButtonItem& sender) {
    if (!tblViewFiles) return;
    if (tblViewFiles->isEditing()) {
        sender.setImage(platform::ui::Image::named("icon_edit"));
        tblViewFiles->setEditing(false, true);
        if (navDrawer) navDrawer->hideAnimated(true);
    } else {
        const auto nav = navigationController();
        if (navDrawer && nav) navDrawer->showFromNavigationBar(nav->navigationBar(), true);
        sender.setImage(platform::ui::Image::named("icon_done"));
        tblViewFiles->setEditing(true, true);
        updateToolBarIconsState();
    }
    setSelfTitle();
}

void KTDownloadedViewController::updateToolBarIconsState() {
    const bool selected = tblViewFiles && !tblViewFiles->indexPathsForSelectedRows().empty();
    for (const auto& button : {btnCopy, btnPaste, btnDelete})
        if (button) button->setEnabled(selected);
}

void KTDownloadedViewController::didDeselectRowAtIndexPath(TableView& tableView, const IndexPath&) {
    if (!tableView.isEditing()) return;
    updateToolBarIconsState();
    setSelfTitle();
}

void KTDownloadedViewController::closeDrawerOnDisappear() {
    if (!navDrawer || !navDrawer->isVisible()) return;
    if (tblViewFiles && tblViewFiles->isEditing() && btnEdit)
        editBarButtonTapped(*btnEdit);
    else
        navDrawer->hideAnimated(true);
}

// --- Delete ----------------------------------------------------------------------------------

void KTDownloadedViewController::deleteBarButtonTapped(BarButtonItem& sender) {
    const std::size_t count = tblViewFiles ? tblViewFiles->indexPathsForSelectedRows().size() : 0;
    const std::string text = "مسح " + std::to_string(count) + " " + (count < 2 ? "ملف" : "ملفات");
    auto sheet = AlertController::alertControllerWithTitle(std::nullopt, std::nullopt, AlertControllerStyle::actionSheet);
    sheet->addAction(AlertAction::actionWithTitle(kCancelTitle, AlertActionStyle::cancel));
    sheet->addAction(AlertAction::actionWithTitle(text, AlertActionStyle::destructive, [weak = weakSelf(this)](AlertAction&) {
        if (auto self = weak.lock()) self->deleteSelectedItems();
    }));
    if (platform::ui::Application::sharedApplication().userInterfaceIdiom() == platform::ui::UserInterfaceIdiom::pad) {
        auto& popover = sheet->popoverPresentationController();
        for (const auto& item : {btnDelete, btnCopy, btnPaste, btnEdit})
            if (item.get() == &sender) popover.barButtonItem = item;
        popover.sourceView = view();
    }
    presentViewController(sheet, true);
}

void KTDownloadedViewController::deleteSelectedItems() {
    std::vector<std::string> paths;
    if (tblViewFiles) {
        for (const IndexPath& indexPath : tblViewFiles->indexPathsForSelectedRows())
            if (indexPath.row >= 0 && indexPath.row < static_cast<int>(filesArray.size()))
                paths.push_back(filesArray[static_cast<std::size_t>(indexPath.row)]->filePathWithFileName());
    }
    // A large folder takes a while to remove: the window keeps answering under the overlay.
    ProgressOverlay::show();
    auto failure = std::make_shared<std::optional<platform::Error>>();
    runFileWork(
        [paths = std::move(paths), failure] {
            for (const std::string& path : paths) {
                platform::ui::ImageCache::shared().remove(path);
                platform::Error error;
                if (!removeItemTree(path, &error)) {
                    platform::log::nslog("Error while deleting selected files: " + describeError(error));
                    *failure = error;
                    break;  // the rest stays
                }
            }
        },
        [weak = weakSelf(this), failure] {
            ProgressOverlay::dismiss();
            if (*failure)
                ProgressOverlay::showError((*failure)->description);
            else
                ProgressOverlay::showSuccess();
            auto self = weak.lock();
            if (!self) return;
            // A delete always ends in browsing, with the folder listed again.
            if (self->tblViewFiles && self->tblViewFiles->isEditing() && self->btnEdit)
                self->editBarButtonTapped(*self->btnEdit);
            self->reloadContentOfCurrentDirectory();
            self->refreshAvailableSpaceLabel();
        });
}

// --- New folder ------------------------------------------------------------------------------

void KTDownloadedViewController::createFolderBarButtonTapped(BarButtonItem&) {
    auto alert = AlertController::alertControllerWithTitle("مجلد جديد", "يرجى ادخال اسم المجلد", AlertControllerStyle::alert);
    alert->addTextFieldWithConfigurationHandler(promptField(this, ""));
    alert->addAction(AlertAction::actionWithTitle(kCancelTitle, AlertActionStyle::cancel));
    alert->addAction(AlertAction::actionWithTitle(
        "انشاء", AlertActionStyle::defaultStyle,
        [weak = weakSelf(this), weakAlert = std::weak_ptr<AlertController>(alert)](AlertAction&) {
            if (auto self = weak.lock()) self->createNewFolder(fieldText(weakAlert));
        }));
    presentViewController(alert, true);
}

void KTDownloadedViewController::createNewFolder(const std::string& name) {
    const std::string folder = currentRootPath().value_or("");
    const std::string path = platform::path::appendingPathComponent(folder, name);
    platform::Error error;
    if (namesAnotherPlace(name)) {
        ProgressOverlay::showError(kInvalidName);
    } else if (fileManger && fileManger->fileExistsAtPath(path)) {
        ProgressOverlay::showError(kFolderNameTaken);
    } else if (!platform::FileManager::defaultManager().createDirectoryAtPath(path, false, &error)) {
        // The parent exists, so creating only the last folder is the same, and a name taken
        // since the test above is not taken over.
        if (isFileExists(error))
            ProgressOverlay::showError(kFolderNameTaken);
        else
            platform::log::nslog("Error while creating directory: " + describeError(error));
    } else {
        if (btnEdit) editBarButtonTapped(*btnEdit);
        auto record = std::make_shared<KTFileModel>(folder, name);
        filesArray.push_back(record);
        sortArrayForObject(record);
    }
    refreshAvailableSpaceLabel();
}

// --- Rename ----------------------------------------------------------------------------------

void KTDownloadedViewController::renameButtonTappedAtIndexPath(const IndexPath& indexPath) {
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(filesArray.size())) return;
    selectedIndexPath = indexPath;
    recordToRename_ = filesArray[static_cast<std::size_t>(indexPath.row)];
    const std::string& name = recordToRename_->fileName();
    const std::string offered = recordToRename_->isDirectory() ? name : platform::path::deletingPathExtension(name);

    auto alert = AlertController::alertControllerWithTitle("اعادة تسمية", "يرجى ادخال اسم الملف", AlertControllerStyle::alert);
    alert->addTextFieldWithConfigurationHandler(promptField(this, offered));
    alert->addAction(AlertAction::actionWithTitle(kCancelTitle, AlertActionStyle::cancel));
    alert->addAction(AlertAction::actionWithTitle(
        "اعادة تسمية", AlertActionStyle::defaultStyle,
        [weak = weakSelf(this), weakAlert = std::weak_ptr<AlertController>(alert)](AlertAction&) {
            if (auto self = weak.lock()) self->renameFileTo(fieldText(weakAlert));
        }));
    presentViewController(alert, true);
}

void KTDownloadedViewController::renameFileTo(const std::string& newName) {
    const KTFileModelPtr record = recordToRename_;
    if (!record) return;
    namespace path = platform::path;
    const std::string folder = currentRootPath().value_or("");
    const std::string& currentName = record->fileName();
    if (namesAnotherPlace(newName)) {
        ProgressOverlay::showError(kInvalidName);
        return;
    }
    const std::string extension = path::pathExtension(currentName);
    const std::string oldPath = path::appendingPathComponent(folder, currentName);
    const std::string newPath = path::appendingPathComponent(
        folder, record->isDirectory() || extension.empty() ? newName : newName + "." + extension);

    platform::Error error;
    if (platform::FileManager::defaultManager().moveItemAtPath(oldPath, newPath, &error)) {
        record->setFileName(path::lastPathComponent(newPath));
        sortArrayForObject(record);
    } else if (isFileExists(error)) {
        ProgressOverlay::showError(kFileNameTaken);
    } else {
        ProgressOverlay::showError(kRenameFailed + error.description);
    }
}

// --- The name guard --------------------------------------------------------------------------

void KTDownloadedViewController::textFieldEditingChanged(TextField& textField) {
    const auto presented = presentedViewController();
    if (!presented || typeid(*presented) != typeid(AlertController)) return;
    const auto& actions = static_cast<AlertController&>(*presented).actions();
    if (actions.empty()) return;
    actions.back()->setEnabled(!Utility::trimWhitespace(textField.text()).empty());
}

// --- Copy and move ---------------------------------------------------------------------------

void KTDownloadedViewController::copyBarButtonTapped(BarButtonItem&) { copySelectedItems(getSelectedFileModels()); }

void KTDownloadedViewController::moveBarButtonTapped(BarButtonItem&) { moveSelectedItems(getSelectedFileModels()); }

KTFileModels KTDownloadedViewController::getSelectedFileModels() {
    KTFileModels records;
    if (!tblViewFiles) return records;
    for (const IndexPath& indexPath : tblViewFiles->indexPathsForSelectedRows())
        if (indexPath.row >= 0 && indexPath.row < static_cast<int>(filesArray.size()))
            records.push_back(filesArray[static_cast<std::size_t>(indexPath.row)]);
    return records;
}

void KTDownloadedViewController::copySelectedItems(KTFileModels records) { openFolderPicker(*this, std::move(records), true); }

void KTDownloadedViewController::moveSelectedItems(KTFileModels records) { openFolderPicker(*this, std::move(records), false); }

// --- Swipe buttons: each acts on the row its cell shows at the moment of the tap -----------

bool KTDownloadedViewController::renameSwipeButtonTapped(TableViewCell& cell) {
    if (const auto indexPath = tblViewFiles ? tblViewFiles->indexPathForCell(&cell) : std::nullopt)
        renameButtonTappedAtIndexPath(*indexPath);
    return true;
}

bool KTDownloadedViewController::moveSwipeButtonTapped(TableViewCell& cell) {
    const auto indexPath = tblViewFiles ? tblViewFiles->indexPathForCell(&cell) : std::nullopt;
    if (indexPath && indexPath->row < static_cast<int>(filesArray.size()))
        moveSelectedItems({filesArray[static_cast<std::size_t>(indexPath->row)]});
    return true;
}

bool KTDownloadedViewController::copySwipeButtonTapped(TableViewCell& cell) {
    const auto indexPath = tblViewFiles ? tblViewFiles->indexPathForCell(&cell) : std::nullopt;
    if (indexPath && indexPath->row < static_cast<int>(filesArray.size()))
        copySelectedItems({filesArray[static_cast<std::size_t>(indexPath->row)]});
    return true;
}

// --- Scenes ----------------------------------------------------------------------------------

void registerEditingScenes(platform::ui::Storyboard& storyboard) { registerFolderPickerScenes(storyboard); }

}  // namespace browser
