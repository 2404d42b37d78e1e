#pragma once
// The settings tab: a static table in which the user picks the default player and the download
// method, and from which the About screen opens. Each choice is saved the moment it is made; a
// change of the download method is also announced with kDownloadQueueSettingsChanged.

#include "platform/ui/index_path.h"
#include "platform/ui/label.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_controller.h"

class SettingsTableViewController : public platform::ui::TableViewController {
public:
    SettingsTableViewController();

    // Outlets, connected by the scene's layout; any of them may be missing.
    platform::ui::Label* aboutLabel = nullptr;
    platform::ui::Label* playerLabel = nullptr;
    platform::ui::Label* downloadSettingLabel = nullptr;
    platform::ui::SegmentedControl* playerSegmentedControl = nullptr;
    platform::ui::SegmentedControl* downloadSettingSegmentedControl = nullptr;

    void loadView() override;
    void viewDidLoad() override;

    std::optional<std::string> titleForHeaderInSection(platform::ui::TableView& tableView, int section) override;
    std::optional<std::string> titleForFooterInSection(platform::ui::TableView& tableView, int section) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;

    // Value-changed actions of the two controls.
    void segmentedControlValueChangedWithSender(platform::ui::SegmentedControl& sender);
    void downloaderSettingSegmentedControlValueChangedWithSender(platform::ui::SegmentedControl& sender);
};

// The scene's layout: the three rows with their labels and controls, wired to the outlets and
// actions of the controller.
void layOutSettingsScene(SettingsTableViewController& controller);
