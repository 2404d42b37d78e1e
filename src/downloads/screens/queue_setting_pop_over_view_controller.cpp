/*
 * Keeps the segmented control and the saved download method in step: viewWillAppear shows the
 * saved method, and each change of segment saves the new one.
 */
#include "downloads/screens/queue_setting_pop_over_view_controller.h"

#include "foundation/constants.h"
#include "foundation/utility.h"
#include "platform/ui/segmented_control.h"

void QueueSettingPopOverViewController::viewWillAppear(bool animated) {
    platform::ui::ViewController::viewWillAppear(animated);
    // The QPointer is null once its control is destroyed, or before the layout has set it; then
    // there is nothing to select.
    if (!segControlSorting) return;
    // Any saved value other than "All" shows as segment 1.
    segControlSorting->setSelectedSegmentIndex(Utility::getSavedDownloadPreferenceType() == kDownloadPreferenceAll ? 0
                                                                                                                   : 1);
}

void QueueSettingPopOverViewController::downloadPreferenceSegmentedControlValueChangedWithSender(
    platform::ui::SegmentedControl& sender) {
    // Segment 0 saves "All"; any other index saves "1 by 1".
    Utility::saveDownloadPreferenceType(sender.selectedSegmentIndex() != 0 ? kDownloadPreferenceOneByOne
                                                                           : kDownloadPreferenceAll);
}
