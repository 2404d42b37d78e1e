#pragma once
// The queue-mode popover of the downloads list: a two-segment control that picks whether
// downloads run all at once ("All") or one at a time ("1 by 1"). It saves each choice at once and
// tells nobody; the list applies the method when the popover closes.
#include <QPointer>

#include "platform/ui/segmented_control.h"
#include "platform/ui/view_controller.h"

class QueueSettingPopOverViewController : public platform::ui::ViewController {
public:
    static constexpr char kSceneIdentifier[] = "QueueSettingPopOverViewController";

    // Outlet, connected by the scene's layout: segment 0 "All", segment 1 "1 by 1".
    QPointer<platform::ui::SegmentedControl> segControlSorting;

    void viewWillAppear(bool animated) override;
    // The control's value-changed action.
    void downloadPreferenceSegmentedControlValueChangedWithSender(platform::ui::SegmentedControl& sender);
};

// The scene's layout: the segmented control in a small view, wired to the outlet and the action.
void layOutQueueSettingPopOverScene(platform::ui::ViewController& controller);
