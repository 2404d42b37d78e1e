#pragma once
// The rounded, light card that alerts and sheets draw their content on.

#include <QPainter>
#include <QWidget>

namespace platform::ui {

class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xf9, 0xf9, 0xf9));
        p.drawRoundedRect(rect(), 13, 13);
    }
};

}  // namespace platform::ui
