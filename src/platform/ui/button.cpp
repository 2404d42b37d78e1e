/*
 * Draws a tappable button from per-state titles and images. When the current state has no title or
 * image of its own, it falls back to the normal state's, and it runs every added action on each
 * click.
 */
#include "platform/ui/button.h"

#include <QPainter>
#include <QWidget>

#include "platform/ui/look.h"

namespace platform::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

Button::Button(QWidget* parent) : QAbstractButton(parent), tint_(look::tint()) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The list is copied first, so an action that adds further actions does not disturb the
        // loop.
        auto actions = actions_;
        for (auto& a : actions) a(*this);
    });
}

void Button::setImage(const Image& image, ControlState state) {
    images_[state] = image;
    update();
    updateGeometry();
}

Image Button::image(ControlState state) const {
    auto it = images_.find(state);
    return it == images_.end() ? Image() : it->second;
}

ControlState Button::currentState() const {
    if (!isEnabled()) return ControlState::disabled;
    // Disabled wins over pressed; selected is never returned here.
    if (isDown()) return ControlState::highlighted;
    return ControlState::normal;
}

Image Button::currentImage() const {
    Image i = image(currentState());
    return i.isNull() ? image(ControlState::normal) : i;
}

void Button::setTitle(const std::string& title, ControlState state) {
    titles_[state] = title;
    // Only the normal title is also kept as the widget's own text.
    if (state == ControlState::normal) setText(q(title));
    update();
    updateGeometry();
}

std::string Button::title(ControlState state) const {
    auto it = titles_.find(state);
    return it == titles_.end() ? std::string() : it->second;
}

void Button::tap() {
    if (isEnabled()) click();
}

QSize Button::sizeHint() const {
    const QFontMetrics fm(font());
    const int textW = title().empty() ? 0 : fm.horizontalAdvance(q(title())) + 8;
    const int imgW = currentImage().isNull() ? 0 : 28;
    // Height is always 44 and width is at least 44. A 50-pixel title with an image gives 58 + 28 +
    // 8 = 94.
    return QSize(std::max(44, textW + imgW + 8), 44);
}

void Button::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = isEnabled() ? (isDown() ? tint_.lighter(150) : tint_) : look::lightGray();
    const Image img = currentImage();
    std::string t = title(currentState());
    // A state without its own title falls back to the normal one.
    if (t.empty()) t = title();
    QRect r = rect();
    if (!img.isNull()) {
        // The icon is at most 24 pixels square. It is centred when there is no title; otherwise it
        // sits 4 pixels from the left with the title drawn beside it.
        const int side = std::min(24, std::min(r.width(), r.height()));
        const QSize s(side, side);
        QRect ir(QPoint(0, (r.height() - side) / 2), s);
        ir.moveLeft(t.empty() ? (r.width() - side) / 2 : 4);
        // An image in its own colours takes no tint: a disabled button shows
        // it faded instead.
        if (!isEnabled() && img.renderingMode() != ImageRenderingMode::alwaysTemplate) p.setOpacity(0.35);
        p.drawPixmap(ir, img.pixmap(s, colour, devicePixelRatioF()));
        p.setOpacity(1.0);
        if (!t.empty()) r.setLeft(ir.right() + 4);
    }
    if (!t.empty()) {
        p.setPen(colour);
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter, q(t));
    }
}

}  // namespace platform::ui
