/*
 * Paints a row of equal-width segments, one per title, with the selected one filled in the tint,
 * and turns taps into selection changes. A mouse release is hit-tested against segmentRect and
 * handed to tapSegment, the only path that runs the value-changed actions, and only when the
 * control is enabled and the selection changes.
 */
#include "platform/ui/segmented_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <QWidget>

#include "platform/ui/look.h"

namespace platform::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

SegmentedControl::SegmentedControl(const std::vector<std::string>& titles, QWidget* parent)
    : QWidget(parent), titles_(titles) {
    setFont(look::systemFont(13));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SegmentedControl::setTitle(const std::string& title, int segment) {
    if (segment < 0) return;
    // Setting a title past the end grows the row with empty titles; the selection is kept.
    if (segment >= numberOfSegments()) titles_.resize(segment + 1);
    titles_[segment] = title;
    updateGeometry();
    update();
}

std::string SegmentedControl::titleForSegment(int segment) const {
    return segment >= 0 && segment < numberOfSegments() ? titles_[segment] : std::string();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    // Any index outside the row clears the selection.
    selected_ = index >= 0 && index < numberOfSegments() ? index : noSegment;
    update();
}

void SegmentedControl::tapSegment(int index) {
    if (!isEnabled() || index < 0 || index >= numberOfSegments() || index == selected_) return;
    selected_ = index;
    update();
    // A copy is iterated, so an action that adds another action does not disturb the loop.
    auto actions = valueChanged_;
    for (auto& a : actions) a(*this);
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics fm(font());
    int w = 0;
    for (const auto& t : titles_) w = std::max(w, fm.horizontalAdvance(q(t)) + 24);
    // Each segment is as wide as the widest title plus 24, at least 60: three titles at most 50
    // wide give 3 × 74 = 222; with no titles the hint is still one segment wide.
    return QSize(std::max(1, numberOfSegments()) * std::max(w, 60), 30);
}

QRect SegmentedControl::segmentRect(int index) const {
    const int n = std::max(1, numberOfSegments());
    const int w = width() / n;
    // Segment 0 sits at the leading edge: the right in a right-to-left layout.
    const int visual = layoutDirection() == Qt::RightToLeft ? n - 1 - index : index;
    // The last segment takes the leftover pixels: 100 wide in three gives 33, 33 and 34.
    return QRect(visual * w, 0, index == n - 1 ? width() - (n - 1) * w : w, height());
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = isEnabled() ? look::tint() : look::lightGray();
    // Inset half a pixel so the one-pixel frame falls on pixel centres; the clip keeps the
    // selected fill inside the rounded corners.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(frame, 5, 5);
    p.setClipPath(clip);
    for (int i = 0; i < numberOfSegments(); ++i) {
        const QRect r = segmentRect(i);
        const bool on = i == selected_;
        if (on) p.fillRect(r, colour);
        p.setPen(on ? look::white() : colour);
        p.setFont(font());
        // Each title in its own direction: "1 by 1" stays "1 by 1" in a right-to-left window.
        const QString title = q(titles_[i]);
        QTextOption option(Qt::AlignCenter);
        option.setTextDirection(title.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        p.drawText(QRectF(r), title, option);
        if (i > 0) {
            p.setPen(colour);
            // The divider goes on each segment's leading side: its left edge, or just past its
            // right edge right-to-left.
            const int x = layoutDirection() == Qt::RightToLeft ? r.right() + 1 : r.left();
            p.drawLine(x, 0, x, height());
        }
    }
    p.setClipping(false);
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 5, 5);
}

void SegmentedControl::mousePressEvent(QMouseEvent* e) { e->accept(); }

void SegmentedControl::mouseReleaseEvent(QMouseEvent* e) {
    for (int i = 0; i < numberOfSegments(); ++i)
        if (segmentRect(i).contains(e->position().toPoint())) tapSegment(i);
}

}  // namespace platform::ui
