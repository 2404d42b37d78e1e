#include "platform/ui/cell_direction_delegate.h"

namespace platform::ui {

void CellDirectionDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The first letter with a direction decides; a cell with none (numbers, empty) keeps the table's.
    for (const QChar c : option->text) {
        const QChar::Direction d = c.direction();
        if (d == QChar::DirL) {
            option->direction = Qt::LeftToRight;
            break;
        }
        if (d == QChar::DirR || d == QChar::DirAL) {
            option->direction = Qt::RightToLeft;
            break;
        }
    }
}

}  // namespace platform::ui
