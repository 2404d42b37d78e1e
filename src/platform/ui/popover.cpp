/*
 * Shows a content controller's view in a bubble drawn on a layer that covers the key window, with
 * an arrow pointing at an anchor rectangle given in window coordinates. present places the bubble,
 * chooses the arrow's direction and hands the layer a press callback. Presses beside the bubble
 * reach handlePress, which taps a pass-through item or closes through tapOutside. layer_ is
 * non-null only while shown: present does nothing while it is set, and close clears it before
 * tearing down.
 */
#include "platform/ui/popover.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/ui/bar_button_item.h"
#include "platform/ui/look.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {
// Height of the arrow and half the width of its base, in pixels.
constexpr int kArrow = 12;
// Gap kept between the bubble and the window's edges.
constexpr int kMargin = 8;

// Covers the window; draws the bubble with its arrow and catches presses beside it.
class PopoverLayer : public QWidget {
public:
    PopoverLayer(std::function<bool(QPoint)> press) : press_(std::move(press)) {}
    QRect bubble;
    QPoint tip;
    unsigned arrow = arrowUp;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Dims the whole window behind the bubble.
        p.fillRect(rect(), QColor(0, 0, 0, 40));
        QPainterPath path;
        path.addRoundedRect(bubble, 10, 10);
        QPolygonF a;
        if (arrow == arrowDown)
            a << QPointF(tip.x() - kArrow, bubble.bottom()) << QPointF(tip)
              << QPointF(tip.x() + kArrow, bubble.bottom());
        else
            a << QPointF(tip.x() - kArrow, bubble.top() + 1) << QPointF(tip)
              << QPointF(tip.x() + kArrow, bubble.top() + 1);
        // The arrow's base lies on the bubble's edge; winding fill and simplified() merge both
        // shapes into one outline.
        path.addPolygon(a);
        path.setFillRule(Qt::WindingFill);
        p.setPen(Qt::NoPen);
        p.setBrush(look::white());
        p.drawPath(path.simplified());
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Presses on the bubble's padding are ignored; presses beside it go on in window
        // coordinates.
        if (!bubble.contains(e->position().toPoint())) press_(mapTo(window(), e->position().toPoint()));
    }

private:
    std::function<bool(QPoint)> press_;
};
}  // namespace

PopoverController::PopoverController(ViewControllerPtr content) : content_(std::move(content)) {}

PopoverController::~PopoverController() {
    // Closing from the destructor does not tell the delegate.
    if (layer_) close(false);
}

// Only stored: it takes effect at the next present.
void PopoverController::setPopoverContentSize(QSize size, bool) { contentSize_ = size; }

void PopoverController::presentPopoverFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrows,
                                                        bool animated) {
    QRect anchor;
    if (item && item->view()) {
        QWidget* v = item->view();
        anchor = QRect(v->mapTo(v->window(), QPoint(0, 0)), v->size());
    }
    present(anchor, arrows, animated);
}

void PopoverController::presentPopoverFromRect(QRect rect, QWidget* inView, unsigned arrows, bool animated) {
    QRect anchor = rect;
    // With no inView, rect is taken as already in window coordinates.
    if (inView) anchor = QRect(inView->mapTo(inView->window(), rect.topLeft()), rect.size());
    present(anchor, arrows, animated);
}

void PopoverController::present(QRect anchor, unsigned arrows, bool animated) {
    if (!content_ || layer_) return;
    Window* w = Window::keyWindow();
    auto* layer = new PopoverLayer([this](QPoint p) { return handlePress(p); });
    layer_ = layer;
    QWidget* v = content_->view();
    if (w) w->addLayer(layer);
    v->setParent(layer);
    // Without a key window the layer is sized for the phone constants but never shown.
    const QSize host = w ? w->size() : QSize(Window::kPhoneWidth, Window::kPhoneHeight);
    // No anchor: the arrow points at the host's centre.
    if (anchor.isNull()) anchor = QRect(host.width() / 2, host.height() / 2, 0, 0);
    // Host 400×600: the size is bounded to 384×572, so the default 320×200 stays whole.
    QSize size = contentSize_.boundedTo(host - QSize(2 * kMargin, 2 * kMargin + kArrow));
    // Down means the arrow points down: the bubble sits above the anchor.
    const bool roomAbove = anchor.top() - size.height() - kArrow - kMargin >= 0;
    const bool roomBelow = anchor.bottom() + kArrow + size.height() + kMargin <= host.height();
    // The permitted direction wins when the bubble fits that way; otherwise it turns round
    // rather than cover the anchor or leave the window.
    if ((arrows & arrowDown) && (roomAbove || !roomBelow))
        arrow_ = arrowDown;
    else if ((arrows & arrowUp) && roomBelow)
        arrow_ = arrowUp;
    else
        arrow_ = roomAbove ? arrowDown : arrowUp;
    // Anchor centre x 20, width 320, host 400: 20−160 = −140 is clamped up to 8; the upper bound
    // is max(8, 72).
    const int x = std::clamp(anchor.center().x() - size.width() / 2, kMargin,
                             std::max(kMargin, host.width() - size.width() - kMargin));
    // The bubble sits above the anchor for a down arrow, below it otherwise, never past the
    // margin.
    const int y = arrow_ == arrowDown ? std::max(kMargin, anchor.top() - kArrow - size.height())
                                      : std::min(anchor.bottom() + kArrow, host.height() - size.height() - kMargin);
    layer->bubble = QRect(QPoint(x, y), size);
    layer->tip = QPoint(anchor.center().x(), arrow_ == arrowDown ? anchor.top() : anchor.bottom());
    layer->arrow = arrow_;
    // The content is inset 6 pixels inside the rounded frame.
    v->setGeometry(layer->bubble.adjusted(6, 6, -6, -6));
    v->show();
    if (w) {
        layer->show();
        layer->raise();
    }
    content_->beginAppearanceTransition(true, animated);
    content_->endAppearanceTransition();
}

bool PopoverController::handlePress(QPoint posInWindow) {
    // A press on a pass-through item taps it and leaves the popover open.
    for (const auto& item : passthrough_) {
        QWidget* v = item ? item->view() : nullptr;
        if (v && QRect(v->mapTo(v->window(), QPoint(0, 0)), v->size()).contains(posInWindow)) {
            item->tap();
            return true;
        }
    }
    tapOutside();
    return true;
}

void PopoverController::tapOutside() {
    if (!layer_) return;
    // A delegate may refuse; with none, it closes.
    if (auto d = delegate_.lock(); d && !d->popoverControllerShouldDismissPopover(*this)) return;
    close(true);
}

// animated is ignored, and the delegate is not told.
void PopoverController::dismissPopoverAnimated(bool) { close(false); }

void PopoverController::close(bool tellDelegate) {
    if (!layer_) return;
    content_->beginAppearanceTransition(false, false);
    content_->endAppearanceTransition();
    QWidget* layer = layer_;
    // From here on isPopoverVisible is false, while teardown continues.
    layer_ = nullptr;
    if (content_->isViewLoaded()) {
        content_->view()->hide();
        content_->view()->setParent(nullptr);
    }
    // Removed only if it is still a child of the current key window.
    if (Window* w = Window::keyWindow(); w && layer->parentWidget() == w) w->removeLayer(layer);
    // Deferred, because close can run inside the layer's own mousePressEvent through handlePress
    // and tapOutside.
    layer->deleteLater();
    if (tellDelegate)
        if (auto d = delegate_.lock()) d->popoverControllerDidDismissPopover(*this);
}

}  // namespace platform::ui
