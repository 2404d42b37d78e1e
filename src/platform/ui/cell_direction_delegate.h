#pragma once
// Draws each cell of a table in the direction of its own text: a Latin cell reads left to right
// and keeps its punctuation at its end inside a right-to-left table, and an Arabic cell the
// other way round.

#include <QStyledItemDelegate>

namespace platform::ui {

class CellDirectionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace platform::ui
