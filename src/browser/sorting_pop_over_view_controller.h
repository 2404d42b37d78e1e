#pragma once
// The content of the sort popover: a three-segment control for the sort key of the file lists
// (by name, by size text, by type). Every change is saved at once; the browser re-sorts when the
// popover closes.

#include <QPointer>

#include "browser/kt_base_view_controller.h"
#include "platform/ui/segmented_control.h"

namespace browser {

class SortingPopOverViewController : public KTBaseViewController {
public:
    static constexpr char kSceneIdentifier[] = "SortingPopOverViewController";

    // Outlet: segment 0 "fileName", 1 "fileSize", 2 "fileType".
    QPointer<platform::ui::SegmentedControl> segControlSorting;

    // Selects the segment of the key saved at this moment.
    void viewWillAppear(bool animated) override;
    // Saves the key of the selected segment.
    void segmentedControlValueChanged(platform::ui::SegmentedControl& sender);
};

// The scene's layout: the segmented control, wired to the controller's outlet and action.
void layOutSortingPopOverScene(SortingPopOverViewController& controller);

}  // namespace browser
