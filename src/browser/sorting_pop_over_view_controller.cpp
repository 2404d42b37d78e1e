/*
 * Keeps the sort control and the saved sort order in step: the selection is set from the saved key
 * each time the popover appears, and each change of the selection saves the matching key.
 */
#include "browser/sorting_pop_over_view_controller.h"

#include "foundation/constants.h"
#include "foundation/utility.h"
#include "platform/ui/segmented_control.h"

namespace browser {

void SortingPopOverViewController::viewWillAppear(bool animated) {
    KTBaseViewController::viewWillAppear(animated);
    // Before the layout has set the control there is nothing to select.
    if (!segControlSorting) return;
    const std::string key = Utility::getSavedSortingOrder();
    // Any key other than the name and size keys selects the type segment.
    if (key == kSortKeyFileName)
        segControlSorting->setSelectedSegmentIndex(0);
    else if (key == kSortKeyFileSize)
        segControlSorting->setSelectedSegmentIndex(1);
    else
        segControlSorting->setSelectedSegmentIndex(2);
}

void SortingPopOverViewController::segmentedControlValueChanged(platform::ui::SegmentedControl& sender) {
    switch (sender.selectedSegmentIndex()) {
        case 0:
            Utility::saveSortingOrder(kSortKeyFileName);
            break;
        case 1:
            Utility::saveSortingOrder(kSortKeyFileSize);
            break;
        // Any index other than 0 or 1 saves the type key.
        default:
            Utility::saveSortingOrder(kSortKeyFileType);
            break;
    }
}

}  // namespace browser
