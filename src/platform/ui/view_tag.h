#pragma once
// A number kept on a view, found again later (a presented sheet's view, for example).

class QWidget;

namespace platform::ui {

void setTag(QWidget* view, int tag);
int tag(const QWidget* view);

}  // namespace platform::ui
