#pragma once
// A view that shows an image, tinted, centred in it.

#include <QWidget>

#include "platform/ui/image.h"

namespace platform::ui {

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    const Image& image() const { return image_; }
    void setImage(const Image& image);
    QColor tintColour() const { return tint_; }
    void setTintColour(const QColor& c) {
        tint_ = c;
        update();
    }
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Image image_;
    QColor tint_;
};

}  // namespace platform::ui
