// The file browser's tap on a file: players for audio and video, the document preview, the image
// gallery, and the extraction of zip and rar archives into the listed folder.
//
// Extraction runs on the level's archive worker so that the window keeps answering; the overlay's
// progress, the result and the relisting reach the main thread in that order, and only while
// the level lives.
#include <functional>

#include "browser/browser_support.h"
#include "browser/kt_downloaded_view_controller.h"
#include "browser/open_by_type.h"
#include "foundation/ext_attr_helper.h"
#include "platform/archive/zip_archive.h"
#include "platform/core/path.h"
#include "platform/dispatch/main_thread_relay.h"
#include "platform/ui/alert.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/text_field.h"

namespace browser {

using platform::URL;
using platform::archive::Progress;
using platform::archive::RarArchive;
using platform::archive::ZipArchive;
using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::AlertControllerStyle;
using platform::ui::ProgressOverlay;

namespace {

constexpr char kUnzipping[] = "Unzipping";
constexpr char kUnarchiving[] = "Unarchiving";

// The private context value of the rar progress observation.
const int kRarProgressContext = 0;

void hidePassword(platform::ui::TextField& field) { field.setSecureTextEntry(true); }

// The overlay's answer to an extraction: dismissed, then success or the error's description.
// The description is drawn in its own direction (a first-strong isolate): in the right-to-left
// overlay an English sentence would otherwise have its quotes and its end moved around.
void showExtractionResult(bool succeeded, const std::optional<platform::Error>& error) {
    ProgressOverlay::dismiss();
    if (succeeded)
        ProgressOverlay::showSuccess();
    else if (!error || error->description.empty())
        ProgressOverlay::showError(std::string());
    else
        ProgressOverlay::showError(inItsOwnDirection(error->description));
}

// Moves the overlay's figure only when it changes by a whole degree of its ring: a fast
// extraction reports far more often than the ring can show, and each repaint costs the main
// thread.
class OverlayFigure {
public:
    void show(double fraction) {
        const int degree = static_cast<int>(fraction * 360.0);
        if (degree == shown_) return;
        shown_ = degree;
        ProgressOverlay::setProgress(static_cast<float>(fraction), true);
    }

private:
    int shown_ = 0;
};

}  // namespace

void KTDownloadedViewController::openFileOfTappedRow(const KTFileModelPtr& record) {
    switch (OpenByType::actionFor(*record)) {
        case OpenByType::Action::play:
            playFile(record);
            break;
        case OpenByType::Action::preview:
            previewFile(record);
            break;
        case OpenByType::Action::extractZip:
            extractZipArchive(record);
            break;
        case OpenByType::Action::extractRar:
            openRarArchive(record);
            break;
        case OpenByType::Action::gallery:
            showGallery(record);
            break;
        case OpenByType::Action::nothing:
            break;  // anything else does nothing
    }
}

// Audio and video play in the player that the setting names.
void KTDownloadedViewController::playFile(const KTFileModelPtr& record) {
    const URL url = URL::fileURLWithPath(record->filePathWithFileName());
    const std::string title = platform::path::deletingPathExtension(record->fileName());
    if (!presentPlayerForLocalFile(*this, url, title)) return;
    // Marked as watched at once, whatever playback does later.
    record->setIsWatchedString("true");
    ExtAttrHelper::shared().setVideoWatchedWithUrl(url);
    if (tblViewFiles && selectedIndexPath)
        tblViewFiles->reloadRowsAtIndexPaths({*selectedIndexPath}, platform::ui::RowAnimation::none);
}

// Documents open in the preview, alone.
void KTDownloadedViewController::previewFile(const KTFileModelPtr& record) {
    auto preview = std::make_shared<platform::ui::PreviewController>();
    preview->setDataSource(weakSelf(this));
    previewItems.clear();
    previewItems.push_back(URL::fileURLWithPath(record->filePathWithFileName()));
    presentPreview(preview);
}

// Images open in a gallery of the folder's images, at the tapped one.
void KTDownloadedViewController::showGallery(const KTFileModelPtr& record) {
    previewItems.clear();
    int start = 0;
    for (const auto& r : filesArray) {
        if (!OpenByType::belongsToGallery(*r)) continue;
        if (r == record) start = static_cast<int>(previewItems.size());
        previewItems.push_back(URL::fileURLWithPath(r->filePathWithFileName()));
    }
    auto preview = std::make_shared<platform::ui::PreviewController>();
    preview->setDataSource(weakSelf(this));
    preview->setCurrentPreviewItemIndex(start);
    presentPreview(preview);
}

// The preview covers the tab bar when the level has one.
void KTDownloadedViewController::presentPreview(const std::shared_ptr<platform::ui::PreviewController>& preview) {
    auto host = tabBarController();
    (host ? static_cast<platform::ui::ViewController*>(host.get()) : this)->presentViewController(preview, true);
}

// Zip archives, after the password prompt when protected.
void KTDownloadedViewController::extractZipArchive(const KTFileModelPtr& record) {
    const std::string path = record->filePathWithFileName();
    const std::string destination = currentRootPath().value_or(std::string());
    const std::weak_ptr<KTDownloadedViewController> weak = weakSelf(this);
    auto figure = std::make_shared<OverlayFigure>();
    auto progress = [figure](long entryNumber, long total) {
        figure->show(static_cast<double>(entryNumber) / static_cast<double>(total));
    };
    auto completion = [weak](bool succeeded, std::optional<platform::Error> error) {
        showExtractionResult(succeeded, error);
        if (auto self = weak.lock()) self->reloadContentOfCurrentDirectory();
    };
    // The password test reads the whole central directory (a moment for a large archive), so
    // it runs on a worker behind the overlay, which the unprotected path shows anyway.
    ProgressOverlay::showProgress(0, kUnzipping);
    const std::string fileName = record->fileName();
    auto isProtected = std::make_shared<bool>(false);
    archiveWork_.run(
        [path, isProtected](std::stop_token) { *isProtected = ZipArchive::isFilePasswordProtectedAtPath(path); },
        [=] {
            auto self = weak.lock();
            if (!self) return;
            if (!*isProtected) {
                ZipArchive::unzipFileAtPath(self->archiveWork_, path, destination, progress, completion);
                return;
            }
            ProgressOverlay::dismiss();
            self->askForArchivePassword(fileName, [=](const std::string& password) {
                auto s = weak.lock();
                if (!s) return;
                ProgressOverlay::showProgress(0, kUnzipping);
                ZipArchive::unzipFileAtPath(s->archiveWork_, path, destination, true, password, progress, completion);
            });
        });
}

// Rar archives: opened first (listing takes a moment, so off the main thread, behind the
// overlay), then extracted, after the password prompt when protected. A tap on an archive that
// is still being opened does nothing; leaving the folder or quitting stops the listing.
void KTDownloadedViewController::openRarArchive(const KTFileModelPtr& record) {
    const std::string path = record->filePathWithFileName();
    if (!rarsOpening_.insert(path).second) return;
    const std::string fileName = record->fileName();
    const std::weak_ptr<KTDownloadedViewController> weak = weakSelf(this);
    struct Opened {
        std::shared_ptr<RarArchive> archive;
        platform::Error error;
    };
    auto opened = std::make_shared<Opened>();
    // Over this level's list alone: its bar's "رجوع" and the tabs stay in reach, and leaving
    // stops the opening.
    ProgressOverlay::show(kUnarchiving, view());
    archiveWork_.run(
        [path, opened](std::stop_token stop) {
            opened->archive = RarArchive::archiveAtPath(path, &opened->error, stop);
        },
        [opened, path, fileName, weak] {
            auto self = weak.lock();
            if (!self) return;
            self->rarsOpening_.erase(path);
            const std::shared_ptr<RarArchive> archive = opened->archive;
            if (!archive) {
                ProgressOverlay::showError(opened->error.description);
                return;
            }
            if (!archive->isPasswordProtected()) {
                self->extractRarArchive(archive);
                return;
            }
            ProgressOverlay::dismiss();
            self->askForArchivePassword(fileName, [archive, weak](const std::string& password) {
                archive->setPassword(password);
                if (auto s = weak.lock()) s->extractRarArchive(archive);
            });
        });
}

// The prompt of a protected archive: "Extract" hands on the typed password, "Cancel" does nothing.
void KTDownloadedViewController::askForArchivePassword(const std::string& fileName,
                                                       std::function<void(const std::string&)> extract) {
    auto alert = AlertController::alertControllerWithTitle(
        "Enter Password", "Please enter the password for the " + fileName, AlertControllerStyle::alert);
    alert->addTextFieldWithConfigurationHandler(hidePassword);
    std::weak_ptr<AlertController> weakAlert = alert;
    alert->addAction(AlertAction::actionWithTitle(
        "Extract", AlertActionStyle::defaultStyle, [weakAlert, extract = std::move(extract)](AlertAction&) {
            auto a = weakAlert.lock();
            extract(a && !a->textFields().empty() ? a->textFields().front()->text() : "");
        }));
    alert->addAction(AlertAction::actionWithTitle("Cancel", AlertActionStyle::cancel));
    presentViewController(alert, true);
}

void KTDownloadedViewController::extractRarArchive(std::shared_ptr<RarArchive> archive) {
    ProgressOverlay::showProgress(0, kUnarchiving);
    const std::string destination = currentRootPath().value_or(std::string());
    const std::weak_ptr<KTDownloadedViewController> weak = weakSelf(this);
    auto outcome = std::make_shared<std::pair<bool, platform::Error>>(false, platform::Error());
    archiveWork_.run(
        [archive, destination, weak, outcome](std::stop_token stop) {
            auto progress = Progress::progressWithTotalUnitCount(1);
            progress->becomeCurrentWithPendingUnitCount(1);
            const Progress* observed = progress.get();
            auto relay = std::make_shared<platform::dispatch::MainThreadRelay<double>>(
                [weak, observed, progress](const double& f) {
                    if (auto self = weak.lock())
                        self->observeValueForKeyPath("fractionCompleted", observed, f, &kRarProgressContext);
                },
                stop);
            const long token =
                progress->addFractionObserver([relay](Progress&, double fraction) { relay->post(fraction); }, true);
            outcome->first = archive->extractFilesTo(destination, true, &outcome->second, stop);
            progress->resignCurrent();
            progress->removeFractionObserver(token);
        },
        [outcome, weak] {
            const bool succeeded = outcome->first;
            showExtractionResult(succeeded, succeeded ? std::nullopt : std::optional<platform::Error>(outcome->second));
            if (auto self = weak.lock()) self->reloadContentOfCurrentDirectory();
        });
}

void KTDownloadedViewController::observeValueForKeyPath(const std::string& keyPath, const Progress* object,
                                                        double fractionCompleted, const void* context) {
    if (context != &kRarProgressContext || !object || keyPath != "fractionCompleted") return;
    if (fractionCompleted != 1.0)
        ProgressOverlay::setProgress(static_cast<float>(fractionCompleted), true);
    else
        ProgressOverlay::dismiss();
}

int KTDownloadedViewController::numberOfPreviewItemsInPreviewController() {
    return static_cast<int>(previewItems.size());
}

platform::URL KTDownloadedViewController::previewItemAtIndex(int index) { return previewItems.at(index); }

int KTDownloadedViewController::numberOfPreviewItemsInPreviewController(platform::ui::PreviewController&) {
    return numberOfPreviewItemsInPreviewController();
}

platform::URL KTDownloadedViewController::previewItemAtIndex(platform::ui::PreviewController&, int index) {
    return previewItemAtIndex(index);
}

}  // namespace browser
