// The layout of the scene "SortingPopOverViewController": a caption over the three-segment control
// (by name, by size, by type).
#include <QVBoxLayout>

#include "browser/sorting_pop_over_view_controller.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/segmented_control.h"

namespace browser {

// Builds the view in code: a 300 by 96 widget with a caption over the sort control, wires the
// control's changes to the controller and hands control and view to it.
void layOutSortingPopOverScene(SortingPopOverViewController& controller) {
    auto* view = new QWidget();
    view->setObjectName("SortingPopOverView");
    view->resize(300, 96);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* caption = new platform::ui::Label("ترتيب حسب", view);
    caption->setFont(platform::ui::look::boldSystemFont(15));
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
    auto* control = new platform::ui::SegmentedControl({"الاسم", "الحجم", "النوع"}, view);
    control->setObjectName("segControlSorting");
    column->addWidget(control);

    // Captured as a plain pointer, so each change of the control reaches this controller's
    // segmentedControlValueChanged.
    SortingPopOverViewController* target = &controller;
    control->addValueChangedAction(
        [target](platform::ui::SegmentedControl& s) { target->segmentedControlValueChanged(s); });
    // The segment order here, name, size, type, is the index order that viewWillAppear and
    // segmentedControlValueChanged map to sort keys.
    controller.segControlSorting = control;
    controller.setView(view);
}

}  // namespace browser
