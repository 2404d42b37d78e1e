/*
 * Gives containers a white, self-filling plain view and places a controller's view over a
 * container's whole area.
 */
#include "platform/ui/fill_widget.h"

#include "platform/ui/look.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

QWidget* plainView() {
    auto* w = new QWidget;
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, look::white());
    w->setPalette(pal);
    return w;
}

QWidget* embed(ViewController& vc, QWidget* container) {
    QWidget* v = vc.view();
    v->setParent(container);
    // The geometry is set once here; a FillWidget container keeps it covering on later resizes.
    v->setGeometry(container->rect());
    v->show();
    return v;
}

}  // namespace platform::ui
