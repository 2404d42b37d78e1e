// The settings scene's layout: section 0 the player row, section 1 the download-method row,
// section 2 the About row. Each row is a label with, for the first two, a two-segment control.
#include <QHBoxLayout>

#include "app/settings_table_view_controller.h"
#include "platform/ui/label.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_controller.h"

namespace {

using platform::ui::Label;
using platform::ui::SegmentedControl;
using platform::ui::TableViewCell;

// Hands back the cell's built-in text label through the reference, so the caller's outlet points
// into the cell.
TableViewCell* labelledRow(Label*& label) {
    auto* cell = new TableViewCell();
    label = cell->textLabel();
    return cell;
}

// The control starts with two empty titles that viewDidLoad fills in later. It is added to the
// content view's layout, which this code casts to a QHBoxLayout. The action receives the control
// on each value change.
TableViewCell* segmentRow(Label*& label, SegmentedControl*& control, std::function<void(SegmentedControl&)> action) {
    TableViewCell* cell = labelledRow(label);
    // These rows are not selectable; the segmented control takes the input.
    cell->setSelectionStyle(platform::ui::CellSelectionStyle::none);
    control = new SegmentedControl(std::vector<std::string>{"", ""}, cell->contentView());
    control->addValueChangedAction(std::move(action));
    static_cast<QHBoxLayout*>(cell->contentView()->layout())->addWidget(control);
    return cell;
}

}  // namespace

// Sections come in the order player, download, About, which the section constants in the
// controller must match. The actions capture the controller by reference, so the cells must not
// outlive it.
void layOutSettingsScene(SettingsTableViewController& c) {
    using Section = platform::ui::TableViewController::StaticSection;
    TableViewCell* about = labelledRow(c.aboutLabel);
    about->setAccessoryType(platform::ui::AccessoryType::disclosureIndicator);
    c.setStaticSections({
        Section{{},
                {},
                {segmentRow(c.playerLabel, c.playerSegmentedControl,
                            [&c](SegmentedControl& s) { c.segmentedControlValueChangedWithSender(s); })}},
        Section{
            {},
            {},
            {segmentRow(c.downloadSettingLabel, c.downloadSettingSegmentedControl,
                        [&c](SegmentedControl& s) { c.downloaderSettingSegmentedControlValueChangedWithSender(s); })}},
        Section{{}, {}, {about}},
    });
}
