#pragma once
// A button behind a table row.

#include <QColor>
#include <functional>
#include <string>

namespace platform::ui {

class TableViewCell;

// A button behind a row, revealed by swiping the row (or dragging it) toward the leading edge,
// and offered in the row's context menu. The callback answers whether the row closes.
struct SwipeButton {
    std::string title;
    QColor backgroundColour;
    std::function<bool(TableViewCell&)> callback;
};

}  // namespace platform::ui
