// The file browser's edit mode: selection, the edit-mode buttons and drawer, the prompts and the
// overlay of delete, new folder and rename (FileBrowserEdits makes the changes and keeps the name
// guard), the swipe buttons, and the start of copy and move.
#include <typeinfo>

#include "browser/browser_support.h"
#include "browser/file_browser_edits.h"
#include "browser/folder_picker_view_controller.h"
#include "browser/kt_downloaded_view_controller.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image.h"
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

// Shared by the delete sheet and both name prompts. Each adds it before its confirming action,
// which textFieldEditingChanged relies on.
constexpr char kCancelTitle[] = "الغاء";

// The prompts' text field: no corrections, no capitals, the name guard on every edit.
std::function<void(TextField&)> promptField(KTDownloadedViewController* target, std::string text) {
    // The handler runs later, when the alert builds its field. The text is moved into the closure:
    // the offered name for rename, an empty one for a new folder.
    return [target, text = std::move(text)](TextField& field) {
        field.setAutocorrectionType(platform::ui::AutocorrectionType::no);
        field.setAutocapitalizationType(platform::ui::AutocapitalizationType::none);
        field.setText(text);
        // Every edit re-runs the name guard on the presented prompt.
        field.addEditingChangedAction([target](TextField& f) { target->textFieldEditingChanged(f); });
    };
}

// The text of the prompt's only field.
std::string fieldText(const std::weak_ptr<AlertController>& weakAlert) {
    // The alert is reached weakly because it owns the action closures that call this. With no
    // alert or no field the name is empty, and that empty name is still handed on.
    const auto alert = weakAlert.lock();
    if (!alert || alert->textFields().empty()) return {};
    return alert->textFields().front()->text();
}

// Presents the folder picker for the records.
void openFolderPicker(KTDownloadedViewController& screen, KTFileModels records, bool copying) {
    // Nothing is presented when there is no storyboard, no navigation scene, no first controller,
    // or the first controller is not a FolderPickerViewController. The records are then dropped.
    const auto board = screen.storyboard();
    const auto nav = board ? board->instantiate<platform::ui::NavigationController>(
                                 FolderPickerViewController::kNavigationSceneIdentifier)
                           : nullptr;
    if (!nav || nav->viewControllers().empty()) return;
    const auto picker = std::dynamic_pointer_cast<FolderPickerViewController>(nav->viewControllers().front());
    if (!picker) return;
    // The records and the copy flag are set before presentation: true for copy, false for move.
    picker->selectedFiles = std::move(records);
    picker->isCopying = copying;
    screen.presentViewController(nav, true);
}

}  // namespace

// --- Edit mode and selection -----------------------------------------------------------------

void KTDownloadedViewController::editBarButtonTapped(BarButtonItem& sender) {
    // The table's editing flag is the only record of the mode. Each tap flips it, swaps the icon,
    // slides the drawer in or out, and retitles the level in both directions.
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
        // Copy, paste and delete are set from the current selection as the mode begins, so they
        // start disabled unless rows are already selected.
        updateToolBarIconsState();
    }
    setSelfTitle();
}

void KTDownloadedViewController::updateToolBarIconsState() {
    // A missing table counts as no selection, so all three buttons are disabled.
    const bool selected = tblViewFiles && !tblViewFiles->indexPathsForSelectedRows().empty();
    for (const auto& button : {btnCopy, btnPaste, btnDelete})
        if (button) button->setEnabled(selected);
}

void KTDownloadedViewController::didDeselectRowAtIndexPath(TableView& tableView, const IndexPath&) {
    // Outside edit mode a deselection leaves the toolbar and title alone.
    if (!tableView.isEditing()) return;
    updateToolBarIconsState();
    setSelfTitle();
}

void KTDownloadedViewController::closeDrawerOnDisappear() {
    // Going through editBarButtonTapped while editing also restores the edit icon and the table's
    // mode, not just the drawer. Otherwise the drawer is only hidden.
    if (!navDrawer || !navDrawer->isVisible()) return;
    if (tblViewFiles && tblViewFiles->isEditing() && btnEdit)
        editBarButtonTapped(*btnEdit);
    else
        navDrawer->hideAnimated(true);
}

// --- Delete ----------------------------------------------------------------------------------

void KTDownloadedViewController::deleteBarButtonTapped(BarButtonItem& sender) {
    // The destructive title depends on how many rows are selected, counted when the sheet opens.
    // The removal itself reads the selection again when it is confirmed.
    const std::size_t count = tblViewFiles ? tblViewFiles->indexPathsForSelectedRows().size() : 0;
    const std::string text = FileBrowserEdits::deleteActionTitle(count);
    auto sheet =
        AlertController::alertControllerWithTitle(std::nullopt, std::nullopt, AlertControllerStyle::actionSheet);
    sheet->addAction(AlertAction::actionWithTitle(kCancelTitle, AlertActionStyle::cancel));
    sheet->addAction(
        AlertAction::actionWithTitle(text, AlertActionStyle::destructive, [weak = weakSelf(this)](AlertAction&) {
            if (auto self = weak.lock()) self->deleteSelectedItems();
        }));
    // On a pad the sheet shows as a popover and needs an anchor: the tapped button when it is one
    // of these four, with the screen's view as the source.
    if (platform::ui::Application::sharedApplication().userInterfaceIdiom() == platform::ui::UserInterfaceIdiom::pad) {
        auto& popover = sheet->popoverPresentationController();
        for (const auto& item : {btnDelete, btnCopy, btnPaste, btnEdit})
            if (item.get() == &sender) popover.barButtonItem = item;
        popover.sourceView = view();
    }
    presentViewController(sheet, true);
}

void KTDownloadedViewController::deleteSelectedItems() {
    // Paths are gathered here from the selection and filesArray. The worker gets only these
    // strings, never the table or the records.
    std::vector<std::string> paths;
    for (const auto& record : getSelectedFileModels()) paths.push_back(record->filePathWithFileName());
    // A large folder takes a while to remove: the window keeps answering under the overlay.
    ProgressOverlay::show();
    // Shared between the work closure, which stores the removal's error, and the completion
    // closure, which reads it to choose the overlay's answer.
    auto failure = std::make_shared<std::optional<platform::Error>>();
    fileWork_.run([paths = std::move(paths),
                   failure](std::stop_token stop) { *failure = FileBrowserEdits::deleteItems(paths, stop); },
                  [weak = weakSelf(this), failure] {
                      // The overlay answers even when the level is gone; only the relisting needs
                      // the screen.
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
                      // The folder is listed again from disk rather than patched, so the rows
                      // match whatever the removal actually left.
                      self->reloadContentOfCurrentDirectory();
                      self->refreshAvailableSpaceLabel();
                  });
}

// --- New folder ------------------------------------------------------------------------------

void KTDownloadedViewController::createFolderBarButtonTapped(BarButtonItem&) {
    auto alert =
        AlertController::alertControllerWithTitle("مجلد جديد", "يرجى ادخال اسم المجلد", AlertControllerStyle::alert);
    // The new-folder prompt starts with an empty field; the name guard runs on each edit after
    // that.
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
    // A level with no path yet passes an empty folder string.
    const std::string folder = currentRootPath().value_or("");
    const auto outcome = FileBrowserEdits::createFolder(folder, name);
    if (outcome.errorText) ProgressOverlay::showError(*outcome.errorText);
    // On success edit mode is toggled through the edit button. The new record is appended rather
    // than relisted, and sortArrayForObject puts it in order and highlights its row.
    if (outcome.made) {
        if (btnEdit) editBarButtonTapped(*btnEdit);
        auto record = std::make_shared<KTFileModel>(folder, name);
        filesArray.push_back(record);
        sortArrayForObject(record);
    }
    // Free space is refreshed whether or not the folder was made; the label changes only on the
    // root level.
    refreshAvailableSpaceLabel();
}

// --- Rename ----------------------------------------------------------------------------------

void KTDownloadedViewController::renameButtonTappedAtIndexPath(const IndexPath& indexPath) {
    // An out-of-range row opens no prompt.
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(filesArray.size())) return;
    selectedIndexPath = indexPath;
    // renameFileTo works on this record, not on selectedIndexPath, so a re-sort between prompt and
    // confirmation still renames the tapped entry.
    recordToRename_ = filesArray[static_cast<std::size_t>(indexPath.row)];
    const std::string offered = FileBrowserEdits::renameOffer(*recordToRename_);

    auto alert =
        AlertController::alertControllerWithTitle("اعادة تسمية", "يرجى ادخال اسم الملف", AlertControllerStyle::alert);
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
    // Copied into a local, so the record stays held through the sort even if recordToRename_
    // changes meanwhile.
    const KTFileModelPtr record = recordToRename_;
    if (!record) return;
    const auto outcome = FileBrowserEdits::rename(currentRootPath().value_or(""), *record, newName);
    if (outcome.errorText) ProgressOverlay::showError(*outcome.errorText);
    // No relisting: the same record passed to FileBrowserEdits::rename is re-sorted and
    // highlighted.
    if (outcome.made) sortArrayForObject(record);
}

// --- The name guard --------------------------------------------------------------------------

void KTDownloadedViewController::textFieldEditingChanged(TextField& textField) {
    const auto presented = presentedViewController();
    // The guard acts only when the presented screen's dynamic type is exactly AlertController; any
    // other presented screen, a subclass included, is left untouched.
    if (!presented || typeid(*presented) != typeid(AlertController)) return;
    const auto& actions = static_cast<AlertController&>(*presented).actions();
    if (actions.empty()) return;
    // In both prompts Cancel is added first, so the last action is the confirming one, "انشاء" or
    // "اعادة تسمية". An unacceptable name disables it.
    actions.back()->setEnabled(FileBrowserEdits::acceptsTypedName(textField.text()));
}

// --- Copy and move ---------------------------------------------------------------------------

void KTDownloadedViewController::copyBarButtonTapped(BarButtonItem&) { copySelectedItems(getSelectedFileModels()); }

void KTDownloadedViewController::moveBarButtonTapped(BarButtonItem&) { moveSelectedItems(getSelectedFileModels()); }

// Records follow the order of indexPathsForSelectedRows. Rows outside filesArray are skipped, so a
// stale selection cannot index past its end.
KTFileModels KTDownloadedViewController::getSelectedFileModels() {
    KTFileModels records;
    if (!tblViewFiles) return records;
    for (const IndexPath& indexPath : tblViewFiles->indexPathsForSelectedRows())
        if (indexPath.row >= 0 && indexPath.row < static_cast<int>(filesArray.size()))
            records.push_back(filesArray[static_cast<std::size_t>(indexPath.row)]);
    return records;
}

// Copy and move differ only in the flag handed to the folder picker.
void KTDownloadedViewController::copySelectedItems(KTFileModels records) {
    openFolderPicker(*this, std::move(records), true);
}

void KTDownloadedViewController::moveSelectedItems(KTFileModels records) {
    openFolderPicker(*this, std::move(records), false);
}

// --- Swipe buttons: each acts on the row its cell shows at the moment of the tap -----------

bool KTDownloadedViewController::renameSwipeButtonTapped(TableViewCell& cell) {
    // A cell the table no longer shows gives no index path and opens no prompt, but the swipe
    // still closes.
    if (const auto indexPath = tblViewFiles ? tblViewFiles->indexPathForCell(&cell) : std::nullopt)
        renameButtonTappedAtIndexPath(*indexPath);
    return true;
}

bool KTDownloadedViewController::moveSwipeButtonTapped(TableViewCell& cell) {
    const auto indexPath = tblViewFiles ? tblViewFiles->indexPathForCell(&cell) : std::nullopt;
    // Only the upper bound is checked. The single swiped record is moved whatever rows are
    // selected.
    if (indexPath && indexPath->row < static_cast<int>(filesArray.size()))
        moveSelectedItems({filesArray[static_cast<std::size_t>(indexPath->row)]});
    return true;
}

bool KTDownloadedViewController::copySwipeButtonTapped(TableViewCell& cell) {
    // The same rule as move: one swiped record, independent of the selection.
    const auto indexPath = tblViewFiles ? tblViewFiles->indexPathForCell(&cell) : std::nullopt;
    if (indexPath && indexPath->row < static_cast<int>(filesArray.size()))
        copySelectedItems({filesArray[static_cast<std::size_t>(indexPath->row)]});
    return true;
}

// --- Scenes ----------------------------------------------------------------------------------

void registerEditingScenes(platform::ui::Storyboard& storyboard) { registerFolderPickerScenes(storyboard); }

}  // namespace browser
