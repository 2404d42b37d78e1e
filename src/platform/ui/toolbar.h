#pragma once
// A bar of bar button items at the edge of a screen.

#include <QWidget>

#include "platform/ui/bar_button_item.h"

class QHBoxLayout;

namespace platform::ui {

class Toolbar : public QWidget {
    Q_OBJECT
public:
    explicit Toolbar(QWidget* parent = nullptr);
    const BarButtonItems& items() const { return items_; }
    void setItems(BarButtonItems items, bool animated = false);
    QSize sizeHint() const override { return {320, 44}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    BarButtonItems items_;
    QHBoxLayout* row_;
};

}  // namespace platform::ui
