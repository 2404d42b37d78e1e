#pragma once
// The open-in menu of a file: a sheet, headed by the file's name, listing the applications that the desktop registers
// for the file's type (platform/system's registry); choosing one starts it with the file. On a pad the sheet points at
// the rectangle it was presented from.

#include <QPointer>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/url.h"
#include "platform/system/open_in.h"
#include "platform/ui/alert.h"

class QWidget;

namespace platform::ui {

class DocumentInteractionController : public std::enable_shared_from_this<DocumentInteractionController> {
public:
    static std::shared_ptr<DocumentInteractionController> interactionControllerWithURL(const URL& url);

    const platform::URL& url() const { return url_; }
    // The file's name, as the menu names it.
    std::string name() const;

    // Presents the menu over the window of `inView`, from `rect` in its coordinates. False, with
    // nothing shown, when no application takes the file.
    bool presentOpenInMenuFromRect(QRect rect, QWidget* inView, bool animated);
    void dismissMenuAnimated(bool animated);

    // The menu on screen, if any, and the applications it offers (tests).
    std::shared_ptr<AlertController> menu() const { return menu_.lock(); }
    const std::vector<platform::system::DesktopApplication>& applications() const { return applications_; }

private:
    explicit DocumentInteractionController(platform::URL url) : url_(std::move(url)) {}
    platform::URL url_;
    std::vector<platform::system::DesktopApplication> applications_;
    std::weak_ptr<AlertController> menu_;
};

// The controller that shows what is presented over the window of `view` now: the window's root,
// or the last controller presented over it. Null when the view is in no window.
ViewControllerPtr topPresentingController(QWidget* view);

}  // namespace platform::ui
