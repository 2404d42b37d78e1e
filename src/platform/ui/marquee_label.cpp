/*
 * Scrolls one line of text back and forth, a pixel each timer tick and pausing at each end, when
 * the text is wider than the widget; when it fits, it is drawn centred and the timer is stopped.
 * restartLabel resets the scroll and decides whether the timer runs, step moves the offset, and
 * paintEvent places the text from that offset.
 */
#include "platform/ui/marquee_label.h"

#include <QEvent>
#include <QPainter>

#include "platform/ui/animation.h"
#include "platform/ui/look.h"

namespace platform::ui {

namespace {
constexpr int kTickMs = 30;
constexpr int kPauseTicks = 50;  // 1.5 s at each end
}  // namespace

MarqueeLabel::MarqueeLabel(QWidget* parent) : QWidget(parent), colour_(look::label()) {
    setFont(look::systemFont(17));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { step(); });
}

void MarqueeLabel::setText(const std::string& text) {
    text_ = QString::fromStdString(text);
    restartLabel();
}

QSize MarqueeLabel::sizeHint() const { return QSize(120, QFontMetrics(font()).height() + 6); }

void MarqueeLabel::restartLabel() {
    offset_ = 0;
    direction_ = 1;
    pause_ = kPauseTicks;
    // The timer runs only when the text is wider than the widget and animationsEnabled() allows
    // it.
    const bool overflows = QFontMetrics(font()).horizontalAdvance(text_) > width();
    if (overflows && animationsEnabled())
        timer_.start();
    else
        timer_.stop();
    update();
}

void MarqueeLabel::step() {
    if (pause_ > 0) {
        --pause_;
        return;
    }
    // Measured again on each tick, since width or font may have changed; once the text fits,
    // restartLabel stops the timer.
    const int overflow = QFontMetrics(font()).horizontalAdvance(text_) - width();
    if (overflow <= 0) {
        restartLabel();
        return;
    }
    offset_ += direction_;
    // Example: text 130 wide in 100 gives an overflow of 30, so 30 ticks (0.9 s) to reach the end,
    // then 50 ticks of pause, then back.
    if (offset_ >= overflow || offset_ <= 0) {
        offset_ = std::clamp(offset_, 0, overflow);
        direction_ = -direction_;
        pause_ = kPauseTicks;
    }
    update();
}

void MarqueeLabel::changeEvent(QEvent* e) {
    if (e->type() == QEvent::FontChange) restartLabel();
    QWidget::changeEvent(e);
}

void MarqueeLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(colour_);
    p.setFont(font());
    const int textW = QFontMetrics(font()).horizontalAdvance(text_);
    if (textW <= width()) {
        p.drawText(rect(), Qt::AlignCenter, text_);
        return;
    }
    // Start where the text starts: the right edge for right-to-left text.
    const bool rtl = text_.isRightToLeft();
    // Left to right, x goes from 0 down to -overflow; right to left, it goes from width - textW
    // (right edges aligned) up to 0 (left edges aligned).
    const int x = rtl ? width() - textW + offset_ : -offset_;
    p.drawText(QRect(x, 0, textW, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

}  // namespace platform::ui
