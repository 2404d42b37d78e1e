// The layout of the scene "QueueSettingPopOverViewController": the two-segment control, centred
// in a view the size of the popover.
#include <QVBoxLayout>

#include "downloads/screens/queue_setting_pop_over_view_controller.h"
#include "platform/ui/segmented_control.h"

// Builds the popover's view and hands it to the controller; the controller passed in must really
// be a QueueSettingPopOverViewController, because the static_cast does not check it.
void layOutQueueSettingPopOverScene(platform::ui::ViewController& base) {
    auto& controller = static_cast<QueueSettingPopOverViewController&>(base);
    auto* view = new QWidget();
    view->resize(240, 64);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(16, 12, 16, 12);
    auto* control = new platform::ui::SegmentedControl(std::vector<std::string>{"All", "1 by 1"}, view);
    control->setObjectName("segControlSorting");
    // The action holds a plain pointer to the controller, so the controller has to outlive the
    // control.
    QueueSettingPopOverViewController* target = &controller;
    control->addValueChangedAction([target](platform::ui::SegmentedControl& sender) {
        target->downloadPreferenceSegmentedControlValueChangedWithSender(sender);
    });
    column->addWidget(control);
    // Filling the outlet lets viewWillAppear select the saved segment.
    controller.segControlSorting = control;
    controller.setView(view);
}
