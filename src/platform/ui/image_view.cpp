/*
 * Paints its image centred, at the widget's size and device pixel ratio, in the tint colour.
 */
#include "platform/ui/image_view.h"

#include <QPainter>
#include <QWidget>

#include "platform/ui/look.h"

namespace platform::ui {

ImageView::ImageView(QWidget* parent) : QWidget(parent), tint_(look::darkGray()) {}

void ImageView::setImage(const Image& image) {
    image_ = image;
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    const QPixmap pm = image_.pixmap(size(), tint_, devicePixelRatioF());
    // The pixmap keeps its aspect ratio, so it may be smaller than the widget on one side; its
    // logical size centres it.
    const QSize s = pm.deviceIndependentSize().toSize();
    p.drawPixmap(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), pm);
}

}  // namespace platform::ui
