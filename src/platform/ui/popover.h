#pragma once
// A popover: a content controller shown in a bubble that points at a bar button item or a
// rectangle. A tap beside it closes it and tells the delegate; taps on pass-through items go
// through to those items.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <memory>

#include "platform/ui/alert.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

class PopoverController;

class PopoverControllerDelegate {
public:
    virtual ~PopoverControllerDelegate() = default;
    virtual bool popoverControllerShouldDismissPopover(PopoverController&) { return true; }
    virtual void popoverControllerDidDismissPopover(PopoverController&) {}
};

class PopoverController : public QObject {
    Q_OBJECT
public:
    explicit PopoverController(ViewControllerPtr content);
    ~PopoverController() override;

    ViewControllerPtr contentViewController() const { return content_; }
    QSize popoverContentSize() const { return contentSize_; }
    void setPopoverContentSize(QSize size, bool animated = false);
    void setDelegate(std::weak_ptr<PopoverControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    void setPassthroughViews(BarButtonItems items) { passthrough_ = std::move(items); }
    const BarButtonItems& passthroughViews() const { return passthrough_; }
    // The platform's own bubble look instead of a custom theme.
    void setWantsDefaultContentAppearance(bool wants) { defaultAppearance_ = wants; }

    void presentPopoverFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrowDirections,
                                         bool animated);
    void presentPopoverFromRect(QRect rect, QWidget* inView, unsigned arrowDirections, bool animated);
    // Closes it from code; the delegate is not told, as on the platform.
    void dismissPopoverAnimated(bool animated);
    bool isPopoverVisible() const { return layer_ != nullptr; }
    // As the user would: taps beside the popover; it closes and the delegate is told.
    void tapOutside();
    // Where the arrow points now (tests).
    unsigned arrowDirection() const { return arrow_; }

private:
    void present(QRect anchorInWindow, unsigned arrowDirections, bool animated);
    void close(bool tellDelegate);
    bool handlePress(QPoint posInWindow);

    ViewControllerPtr content_;
    QSize contentSize_{320, 200};
    std::weak_ptr<PopoverControllerDelegate> delegate_;
    BarButtonItems passthrough_;
    bool defaultAppearance_ = true;
    QPointer<QWidget> layer_;
    unsigned arrow_ = 0;
};

}  // namespace platform::ui
