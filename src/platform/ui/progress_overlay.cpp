/*
 * Keeps one overlay widget, made on first use and moved into whichever window is key when
 * something is presented, and drives it from the static ProgressOverlay calls. Every show call
 * goes through present, which sets the state, status and clamped progress, runs the spinner timer
 * for busy, arms the auto-close timer for success and error, and lays the widget over the chosen
 * area or the whole window. Event filters on that area and on the window keep the overlay placed
 * as they resize or move, and hide it while its area is off screen.
 */
#include "platform/ui/progress_overlay.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "platform/ui/animation.h"
#include "platform/ui/look.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {

class OverlayWidget : public QWidget {
public:
    OverlayWidget() {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        // One step every 80 ms of 30 degrees each: angle_ goes 0, 30, … 330, then back to 0, so
        // the twelve spokes go round in twelve steps.
        spin_.setInterval(80);
        QObject::connect(&spin_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
        autoClose_.setSingleShot(true);
        // Goes through the static dismiss, so the shared state is reset as well as the widget
        // hidden.
        QObject::connect(&autoClose_, &QTimer::timeout, this, [] { ProgressOverlay::dismiss(); });
    }

    ProgressOverlay::State state = ProgressOverlay::State::hidden;
    QString status;
    float progress = 0;
    QTimer spin_;
    QTimer autoClose_;

    // Lies over `area` (the parent window when none), following it from now on.
    void cover(QWidget* area) {
        // Filters come off the old area and old parent before new ones go on, so an area left
        // behind no longer moves or hides the overlay; the parent is watched so a window resize
        // places it again.
        for (QWidget* watched : {area_.data(), parentWidget()})
            if (watched) watched->removeEventFilter(this);
        area_ = area;
        for (QWidget* watched : {area_.data(), parentWidget()})
            if (watched) watched->installEventFilter(this);
        place();
    }

    // Whether what the overlay lies over is on screen: its area, or the window when it has none.
    bool areaShown() const {
        QWidget* window = parentWidget();
        // Without an area, or over the window itself, the overlay counts as on screen; otherwise
        // the area must be visible and still inside the window.
        if (!area_ || area_ == window) return true;
        return window && area_->isVisible() && window->isAncestorOf(area_);
    }

    QRect box() const {
        const QFontMetrics fm(look::systemFont(15));
        // The text width is the status width plus 32, kept 80 short of the overlay: a 200-pixel
        // status on a 600-wide overlay gives min(520, 232) = 232, and the box is never narrower
        // than 110.
        const int textW = status.isEmpty() ? 0 : std::min(width() - 80, fm.horizontalAdvance(status) + 32);
        const int w = std::max(110, textW);
        const QRect textRect = fm.boundingRect(QRect(0, 0, w - 24, 400), Qt::TextWordWrap, status);
        const int h = 96 + (status.isEmpty() ? 0 : textRect.height() + 6);
        return QRect((width() - w) / 2, (height() - h) / 2, w, h);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Returning false lets the watched widget still receive each event.
        if (e->type() == QEvent::Resize || e->type() == QEvent::Move) place();
        // Over an area, the overlay is seen only while its area is (another tab, a level that
        // left the window).
        if (area_ && watched == area_ && state != ProgressOverlay::State::hidden &&
            (e->type() == QEvent::Show || e->type() == QEvent::Hide || e->type() == QEvent::ParentChange))
            setVisible(areaShown());
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRect b = box();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xf2, 0xf2, 0xf2, 245));
        p.drawRoundedRect(b, 14, 14);
        const QPointF c(b.center().x(), b.top() + 44);
        const QColor ink = look::darkGray();
        switch (state) {
            case ProgressOverlay::State::busy:
                for (int i = 0; i < 12; ++i) {
                    QColor col = ink;
                    // Spoke i's opacity runs from 0.15 to 1 by its distance behind the current
                    // step: at angle_ 90 (step 3) spoke 3 gets 0.15 and spoke 2 gets 0.15 + 0.85 ×
                    // 11/12 ≈ 0.93.
                    col.setAlphaF(0.15 + 0.85 * ((12 + i - angle_ / 30) % 12) / 12.0);
                    p.setPen(QPen(col, 3, Qt::SolidLine, Qt::RoundCap));
                    p.save();
                    p.translate(c);
                    p.rotate(i * 30);
                    p.drawLine(QPointF(0, -10), QPointF(0, -18));
                    p.restore();
                }
                break;
            case ProgressOverlay::State::progress:
                p.setPen(QPen(look::separator(), 4));
                p.drawEllipse(c, 18, 18);
                p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::FlatCap));
                // Qt counts arc angles in sixteenths of a degree: the arc starts at the top (90°)
                // and a negative span runs clockwise, so progress 0.25 draws a quarter turn of
                // −1440.
                p.drawArc(QRectF(c.x() - 18, c.y() - 18, 36, 36), 90 * 16, -static_cast<int>(360 * 16 * progress));
                break;
            case ProgressOverlay::State::success:
                p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPolyline(QPolygonF({c + QPointF(-14, 0), c + QPointF(-4, 10), c + QPointF(15, -11)}));
                break;
            case ProgressOverlay::State::error:
                p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(c + QPointF(-12, -12), c + QPointF(12, 12));
                p.drawLine(c + QPointF(12, -12), c + QPointF(-12, 12));
                break;
            case ProgressOverlay::State::hidden:
                break;
        }
        if (!status.isEmpty()) {
            p.setPen(ink);
            p.setFont(look::systemFont(15));
            // The text starts 78 below the box top, under the symbol centred 44 down.
            p.drawText(QRect(b.left() + 12, b.top() + 78, b.width() - 24, b.height() - 84),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, status);
        }
    }

private:
    void place() {
        QWidget* window = parentWidget();
        if (!window) return;
        // Only an area inside the window is covered alone, mapped to window coordinates; anything
        // else gets the whole window.
        if (area_ && area_ != window && window->isAncestorOf(area_))
            setGeometry(QRect(area_->mapTo(window, QPoint(0, 0)), area_->size()));
        else
            setGeometry(window->rect());
    }

    int angle_ = 0;
    QPointer<QWidget> area_;
};

// Held in a function-local static so setDisplayDuration takes effect even before any overlay
// exists.
int& displayMs() {
    static int ms = 1500;
    return ms;
}

OverlayWidget& overlay() {
    // A QPointer, so that when the window holding the overlay is destroyed along with it, the next
    // call makes a new one.
    static QPointer<OverlayWidget> w;
    if (!w) w = new OverlayWidget;
    return *w;
}

void present(ProgressOverlay::State state, const std::string& status, float progress, QWidget* area = nullptr) {
    OverlayWidget& o = overlay();
    o.state = state;
    o.status = QString::fromStdString(status);
    o.progress = std::clamp(progress, 0.0f, 1.0f);
    // Stopped first so an earlier success or error cannot dismiss the state shown now.
    o.autoClose_.stop();
    // With animations off, busy still shows the spokes, only without turning.
    if (state == ProgressOverlay::State::busy && animationsEnabled())
        o.spin_.start();
    else
        o.spin_.stop();
    const bool result = state == ProgressOverlay::State::success || state == ProgressOverlay::State::error;
    if (result) o.autoClose_.start(displayMs());
    // A result is only shown: clicks go through it to the screen under it.
    o.setAttribute(Qt::WA_TransparentForMouseEvents, result);
    // With no key window the state and status are still set, but the widget is neither placed nor
    // shown.
    if (Window* w = Window::keyWindow()) {
        if (o.parentWidget() != w) {
            // Drops the filters on the old area and old window before reparenting; the cover below
            // installs them on the new window.
            o.cover(nullptr);
            o.setParent(w);
        }
        o.cover(area && w->isAncestorOf(area) ? area : w);
        o.setVisible(o.areaShown());
        // Raised so widgets added to the window since stay under the overlay.
        o.raise();
    }
    o.update();
}

}  // namespace

void ProgressOverlay::show(const std::string& status) { present(State::busy, status, 0); }
void ProgressOverlay::show(const std::string& status, QWidget* area) { present(State::busy, status, 0, area); }
void ProgressOverlay::showProgress(float progress, const std::string& status) {
    present(State::progress, status, progress);
}

// The animated flag is not used. From any other state this goes through present, keeping the
// status but covering the whole window, not a former area.
void ProgressOverlay::setProgress(float progress, bool) {
    OverlayWidget& o = overlay();
    if (o.state != State::progress) {
        present(State::progress, o.status.toStdString(), progress);
        return;
    }
    o.progress = std::clamp(progress, 0.0f, 1.0f);
    o.update();
}

void ProgressOverlay::showSuccess(const std::string& status) { present(State::success, status, 1); }
void ProgressOverlay::showError(const std::string& status) { present(State::error, status, 0); }

// The event filters stay installed; eventFilter changes visibility only while the state is not
// hidden, so a hidden overlay stays hidden.
void ProgressOverlay::dismiss() {
    OverlayWidget& o = overlay();
    o.state = State::hidden;
    o.status.clear();
    o.progress = 0;
    o.spin_.stop();
    o.autoClose_.stop();
    o.hide();
}

ProgressOverlay::State ProgressOverlay::state() { return overlay().state; }
std::string ProgressOverlay::status() { return overlay().status.toStdString(); }
float ProgressOverlay::progress() { return overlay().progress; }
// A negative duration becomes 0, which closes a result on the next pass of the event loop.
void ProgressOverlay::setDisplayDuration(int ms) { displayMs() = std::max(0, ms); }

}  // namespace platform::ui
