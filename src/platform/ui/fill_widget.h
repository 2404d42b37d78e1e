#pragma once
// What the containers share: a widget that keeps its children covering it, a plain view, and
// the placing of a controller's view into a container.

#include <QWidget>

namespace platform::ui {

class ViewController;

// Keeps every child widget covering it, except those being moved by a transition.
class FillWidget : public QWidget {
public:
    using QWidget::QWidget;
    static constexpr const char* kMoving = "pellamoMoving";

protected:
    void resizeEvent(QResizeEvent*) override {
        for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->property(kMoving).toBool()) child->setGeometry(rect());
    }
};

// A plain view with the window's white background.
QWidget* plainView();
// Puts a controller's view into a container, covering it.
QWidget* embed(ViewController& vc, QWidget* container);

}  // namespace platform::ui
