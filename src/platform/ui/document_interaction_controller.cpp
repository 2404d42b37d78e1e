/*
 * Shows an action sheet that lists the desktop applications able to open a file URL, and opens the
 * file in the one the user picks. The sheet is presented from the topmost presented controller of
 * the view's window. It is held only weakly, so dismissMenuAnimated can close it while it is on
 * screen without keeping it alive.
 */
#include "platform/ui/document_interaction_controller.h"
#include "platform/ui/window.h"

#include "platform/core/path.h"
#include "platform/log/log.h"

namespace platform::ui {

// Falls back to the key window when the view is null or not inside a Window, then follows
// presentedViewController to the end of the chain so that the sheet goes over whatever is showing.
ViewControllerPtr topPresentingController(QWidget* view) {
    Window* window = view ? qobject_cast<Window*>(view->window()) : nullptr;
    if (!window) window = Window::keyWindow();
    ViewControllerPtr top = window ? window->rootViewController() : nullptr;
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
}

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::interactionControllerWithURL(
    const URL& url) {
    return std::shared_ptr<DocumentInteractionController>(new DocumentInteractionController(url));
}

std::string DocumentInteractionController::name() const { return platform::path::lastPathComponent(url_.path()); }

bool DocumentInteractionController::presentOpenInMenuFromRect(QRect rect, QWidget* inView, bool animated) {
    // Any menu still on screen is closed first, so at most one is shown per controller.
    dismissMenuAnimated(false);
    const std::string file = url_.path();
    // A URL that is not a file URL gets no applications, so the method returns false without
    // presenting anything.
    applications_ = url_.isFileURL() ? platform::system::applicationsForFile(file)
                                     : std::vector<platform::system::DesktopApplication>{};
    if (applications_.empty()) return false;
    ViewControllerPtr host = topPresentingController(inView);
    if (!host) return false;

    auto sheet = AlertController::alertControllerWithTitle(std::nullopt, name(), AlertControllerStyle::actionSheet);
    for (const auto& app : applications_) {
        sheet->addAction(AlertAction::actionWithTitle(
            app.name, AlertActionStyle::defaultStyle, [id = app.identifier, file](AlertAction&) {
                if (auto error = platform::system::openFileWithApplication(id, file))
                    platform::log::nslog("Cannot open " + file + " in " + id + ": " + error->description);
            }));
    }
    sheet->addAction(AlertAction::actionWithTitle("الغاء", AlertActionStyle::cancel));
    sheet->popoverPresentationController().sourceView = inView;
    sheet->popoverPresentationController().sourceRect = rect;
    sheet->popoverPresentationController().permittedArrowDirections = arrowAny;
    menu_ = sheet;
    host->presentViewController(sheet, animated);
    return true;
}

void DocumentInteractionController::dismissMenuAnimated(bool animated) {
    // Dismisses only when the sheet still exists and is presented; the reference is dropped either
    // way.
    if (auto sheet = menu_.lock(); sheet && sheet->presentingViewController())
        sheet->dismissViewControllerAnimated(animated);
    menu_.reset();
}

}  // namespace platform::ui
