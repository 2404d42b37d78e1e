/*
 * Paints a four-pixel bar: the separator colour across the whole width, then the tint over the
 * part done, from the leading edge.
 */
#include "platform/ui/progress_view.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>

#include "platform/ui/look.h"

namespace platform::ui {

ProgressView::ProgressView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(4);
}

void ProgressView::setProgress(float progress, bool) {
    progress_ = std::clamp(progress, 0.0f, 1.0f);
    update();
}

void ProgressView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), look::separator());
    QRect done = rect();
    // The filled width truncates to whole pixels: 0.5 on 201 pixels fills 100; right-to-left, that
    // part moves to the right edge.
    done.setWidth(static_cast<int>(width() * progress_));
    if (layoutDirection() == Qt::RightToLeft) done.moveRight(rect().right());
    p.fillRect(done, look::tint());
}

}  // namespace platform::ui
