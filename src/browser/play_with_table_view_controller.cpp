/*
 * Runs the options screen of one file: a grouped table laid out by layOutPlayWithScene, whose
 * action rows play the file, offer it to another application, share it, or save it as a video to
 * the photo library. didSelectRowAtIndexPath sends each tap in kActionSection to one private
 * method, and each of those reads selectedFileModel_, which taps require to be set. The
 * photo-library request and write return through mainAsync before touching the overlay or
 * presenting. The screen holds the interaction controller, the share popover and its delegate as
 * members so they stay alive after the call that made them.
 */
#include "browser/play_with_table_view_controller.h"

#include <cerrno>

#include "browser/browser_support.h"
#include "foundation/constants.h"
#include "foundation/ext_attr_helper.h"
#include "foundation/kt_utility.h"
#include "platform/core/path.h"
#include "platform/dispatch/dispatch.h"
#include "platform/fs/file_tree.h"
#include "platform/log/log.h"
#include "platform/system/photo_library.h"
#include "platform/ui/activity_view_controller.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "platform/ui/index_path.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_controller.h"
#include "player/orvo_player_view_controller.h"

namespace browser {
namespace {

using platform::system::PhotoAuthorizationStatus;
using platform::system::PhotoLibrary;
using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::AlertControllerStyle;
using platform::ui::ProgressOverlay;

// A popover delegate that lets the screen drop its popover once the user has closed it.
class PopoverRelease : public platform::ui::PopoverControllerDelegate {
public:
    explicit PopoverRelease(std::function<void()> release) : release_(std::move(release)) {}
    // Called when the user closes the popover; release_ defers dropping it.
    void popoverControllerDidDismissPopover(platform::ui::PopoverController&) override { release_(); }

private:
    std::function<void()> release_;
};

}  // namespace

PlayWithTableViewController::PlayWithTableViewController()
    : platform::ui::TableViewController(platform::ui::TableViewStyle::grouped) {}

void PlayWithTableViewController::loadView() {
    platform::ui::TableViewController::loadView();
    layOutPlayWithScene(*this);
}

void PlayWithTableViewController::viewDidLoad() {
    platform::ui::TableViewController::viewDidLoad();
    setTitle("خيارات");
    // titleLabel is set only by the layout and the model only by setSelectedFileModel, so either
    // may be null, and then no name is shown.
    if (titleLabel && selectedFileModel_) titleLabel->setText(selectedFileModel_->fileName());
}

void PlayWithTableViewController::didSelectRowAtIndexPath(platform::ui::TableView& tableView,
                                                          const platform::ui::IndexPath& indexPath) {
    // Taps in section 0, and taps before a model is set, do nothing but the deselect; rows past
    // saveRow fall to default.
    if (indexPath.section == kActionSection && selectedFileModel_) {
        switch (indexPath.row) {
            case playRow:
                play();
                break;
            case openInRow:
                openIn();
                break;
            case shareRow:
                share(indexPath);
                break;
            case saveRow:
                saveToPhotosLibrary();
                break;
            default:
                break;
        }
    }
    tableView.deselectRowAtIndexPath(indexPath, true);
}

void PlayWithTableViewController::play() {
    const std::string type = selectedFileModel_->fileType();
    // Only video and audio records play; any other type returns with no feedback.
    if (type != kFileTypeVideo && type != kFileTypeAudio) return;
    const platform::URL url = platform::URL::fileURLWithPath(selectedFileModel_->filePathWithFileName());
    // The player's title is the file name without its extension, e.g. "Trip.mp4" becomes "Trip".
    const std::string title = platform::path::deletingPathExtension(selectedFileModel_->fileName());
    // When no player could be presented, the file is not marked watched.
    if (!presentPlayerForLocalFile(*this, url, title)) {
        platform::log::nslog("No player scene " + std::string(player::OrvoPlayerViewController::kSceneIdentifier));
        return;
    }
    // Marks both the in-memory record and, through ExtAttrHelper, the file at url.
    selectedFileModel_->setIsWatchedString("true");
    ExtAttrHelper::shared().setVideoWatchedWithUrl(url);
}

void PlayWithTableViewController::openIn() {
    const std::string path = selectedFileModel_->filePathWithFileName();
    const std::string name = platform::path::lastPathComponent(path);
    const std::string base = KTUtility::baseFilePath();
    // The menu for the offered file; without one (no copy could be made), the alert at once.
    auto present = [this, name](const std::optional<std::string>& offered) {
        // A nullopt leaves controller_ null, which sends present straight to the alert with the
        // file's name; the menu is anchored at an empty rect at the view's origin.
        controller_ = offered ? platform::ui::DocumentInteractionController::interactionControllerWithURL(
                                    platform::URL::fileURLWithPath(*offered))
                              : nullptr;
        if (!controller_ || !controller_->presentOpenInMenuFromRect(QRect(0, 0, 0, 0), view(), true))
            showAlertViewWithTitle("", name);
    };
    // A file directly in the base folder is offered as it is, with no copy; both sides are
    // standardized so different spellings of that folder compare equal.
    if (platform::path::standardizing(platform::path::deletingLastPathComponent(path)) ==
        platform::path::standardizing(base)) {
        present(path);
        return;
    }
    // Another application gets a copy in the Documents folder; an entry of that name there is
    // never replaced (a name taken meanwhile moves the copy on to the next free one), and the
    // copy stays. A long copy runs off the main thread, and stops when this screen goes.
    ProgressOverlay::show();
    // Shared by the work and the completion, which reads the result the work left.
    auto copy = std::make_shared<std::optional<std::string>>();
    openInWork_.run(
        [path, base, name, copy](std::stop_token stop) {
            platform::Error error;
            // At most 100 tries, ending as soon as a copy exists: a free name is picked, then
            // copied to; EEXIST means the name was taken between those steps, so a fresh name is
            // tried, while any other error ends the loop.
            for (int attempt = 0; attempt < 100 && !*copy; ++attempt) {
                const std::string candidate = platform::path::appendingPathComponent(
                    base, KTUtility::getUniqueFileNameWithPath(platform::path::appendingPathComponent(base, name)));
                if (platform::fs::copyTree(path, candidate, &error, {stop}))
                    *copy = candidate;
                else if (error.code != EEXIST)
                    break;
            }
            // An empty copy here means every try failed; the last error is logged.
            if (!*copy) platform::log::nslog("Cannot copy " + path + " for another application: " + error.description);
        },
        [copy, present] {
            // Presents with the copy's path, or with nullopt, which shows the alert.
            ProgressOverlay::dismiss();
            present(*copy);
        });
}

void PlayWithTableViewController::share(const platform::ui::IndexPath& indexPath) {
    const platform::URL url = platform::URL::fileURLWithPath(selectedFileModel_->filePathWithFileName());
    auto sheet = std::make_shared<platform::ui::ActivityViewController>(std::vector<platform::URL>{url});
    // On any idiom but pad the sheet is presented modally and the popover fields stay untouched.
    if (platform::ui::Application::sharedApplication().userInterfaceIdiom() != platform::ui::UserInterfaceIdiom::pad) {
        presentViewController(sheet, true);
        return;
    }
    // On a pad: a popover at the row, held while it is on screen.
    platform::ui::TableView* table = tableView();
    // rectForRowAtIndexPath is in content coordinates; subtracting the content offset gives
    // viewport coordinates, which are then mapped into the screen's view. E.g. a row at y 300 with
    // offset 120 sits at y 180 in the viewport.
    QRect rowFrame = table->rectForRowAtIndexPath(indexPath).translated(0, -table->contentOffset());
    rowFrame.moveTopLeft(table->viewport()->mapTo(view(), rowFrame.topLeft()));
    // A popover still on screen is closed without animation before its replacement takes the
    // field.
    if (sharePopover_) sharePopover_->dismissPopoverAnimated(false);
    sharePopover_ = std::make_shared<platform::ui::PopoverController>(sheet);
    sharePopover_->setPopoverContentSize(sheet->preferredContentSize());
    // Weak, so a pending release does not keep the screen alive.
    std::weak_ptr<PlayWithTableViewController> weak =
        std::static_pointer_cast<PlayWithTableViewController>(shared_from_this());
    std::weak_ptr<platform::ui::PopoverController> shown = sharePopover_;
    auto release = [weak, shown] {
        // Later, so that the popover is not destroyed inside its own call.
        platform::dispatch::mainAsync([weak, shown] {
            auto self = weak.lock();
            // Only the popover this release was made for is dropped; if a newer one has replaced
            // it, the field is left alone.
            if (self && self->sharePopover_ == shown.lock()) self->sharePopover_.reset();
        });
    };
    auto delegate = std::make_shared<PopoverRelease>(release);
    // The screen holds the delegate in sheetDelegate_; a later share replaces it.
    sheetDelegate_ = delegate;
    sharePopover_->setDelegate(delegate);
    // When the sheet finishes, its popover, if still alive, closes and is released as on a user
    // dismissal.
    sheet->setDismissalHandler([shown, release] {
        if (auto p = shown.lock()) p->dismissPopoverAnimated(true);
        release();
    });
    sharePopover_->presentPopoverFromRect(rowFrame, view(), platform::ui::arrowAny, true);
}

void PlayWithTableViewController::saveToPhotosLibrary() {
    // Authorized writes at once, not determined asks first, and every other status shows the
    // access alert.
    switch (PhotoLibrary::authorizationStatus()) {
        case PhotoAuthorizationStatus::authorized:
            writeVideoToPhotosLibrary();
            break;
        case PhotoAuthorizationStatus::notDetermined: {
            // A strong pointer keeps the screen alive until the authorization answer arrives.
            auto self = std::static_pointer_cast<PlayWithTableViewController>(shared_from_this());
            PhotoLibrary::requestAuthorization([self](PhotoAuthorizationStatus status) {
                platform::dispatch::mainAsync([self, status] {
                    if (status == PhotoAuthorizationStatus::authorized)
                        self->writeVideoToPhotosLibrary();
                    else
                        self->showAlertForAccess();
                });
            });
            break;
        }
        default:
            showAlertForAccess();
            break;
    }
}

void PlayWithTableViewController::writeVideoToPhotosLibrary() {
    const platform::URL url = platform::URL::fileURLWithPath(selectedFileModel_->filePathWithFileName());
    // The overlay stays until the completion dismisses it and shows success or error.
    ProgressOverlay::show("جاري الحفظ");
    PhotoLibrary::sharedPhotoLibrary().performChanges(
        platform::system::AssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(url),
        [](bool success, std::optional<platform::Error> error) {
            platform::dispatch::mainAsync([success, error] {
                ProgressOverlay::dismiss();
                // Success needs both the flag and no error; an error with no description shows an
                // empty message.
                if (success && !error)
                    ProgressOverlay::showSuccess();
                else
                    ProgressOverlay::showError(error ? error->description : std::string());
            });
        });
}

void PlayWithTableViewController::showAlertForAccess() {
    auto alert = AlertController::alertControllerWithTitle("يتطلب توثيق", "يجب اعطاء صلاحيات الدخول للصور",
                                                           AlertControllerStyle::alert);
    alert->addAction(AlertAction::actionWithTitle("الغاء", AlertActionStyle::cancel));
    // The second action opens the system settings URL so the user can grant photo access.
    alert->addAction(AlertAction::actionWithTitle("اعدادت", AlertActionStyle::defaultStyle, [](AlertAction&) {
        platform::ui::Application::sharedApplication().openURL(platform::system::openSettingsURLString());
    }));
    presentViewController(alert, true);
}

void PlayWithTableViewController::showAlertViewWithTitle(const std::string& title, const std::string& msg) {
    auto alert = AlertController::alertControllerWithTitle(title, msg, AlertControllerStyle::alert);
    alert->addAction(AlertAction::actionWithTitle("حسنا", AlertActionStyle::cancel));
    presentViewController(alert, true);
}

}  // namespace browser
