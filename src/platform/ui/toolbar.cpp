/*
 * Builds a fixed-height row of buttons, one made by each bar button item, and paints the bar's
 * background and its top separator; setItems replaces the whole row.
 */
#include "platform/ui/toolbar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QWidget>

#include "platform/ui/bar_button_item.h"
#include "platform/ui/look.h"

namespace platform::ui {

Toolbar::Toolbar(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(8, 0, 8, 0);
    row_->setSpacing(8);
    setFixedHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Toolbar::setItems(BarButtonItems items, bool) {
    // Every old layout item is taken out and its widget deleted before the new items' buttons are
    // added, so no button from the previous items stays in the row.
    while (auto* child = row_->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    items_ = std::move(items);
    for (auto& item : items_) row_->addWidget(item->makeButton(this));
}

void Toolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), look::barBackground());
    p.setPen(look::separator());
    // The separator is a line along y 0 across the full width.
    p.drawLine(0, 0, width(), 0);
}

}  // namespace platform::ui
