/*
 * Runs the settings tab. loadView builds the rows through layOutSettingsScene; viewDidLoad fills
 * in the texts and selects each control's segment from the saved settings; the two actions write a
 * new choice back through Utility at once. The section constants must follow the order that
 * layOutSettingsScene gives the sections.
 */
#include "app/settings_table_view_controller.h"

#include "app/player_type.h"
#include "foundation/constants.h"
#include "foundation/utility.h"
#include "platform/store/notification_center.h"
#include "platform/ui/index_path.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_controller.h"

namespace {
constexpr char kSettingsToAboutSegue[] = "SettingsToAbout";
constexpr int kPlayerSection = 0;
constexpr int kDownloadSection = 1;
constexpr int kAboutSection = 2;
}  // namespace

SettingsTableViewController::SettingsTableViewController()
    : platform::ui::TableViewController(platform::ui::TableViewStyle::grouped) {}

void SettingsTableViewController::loadView() {
    platform::ui::TableViewController::loadView();
    // This follows the base loadView, so the outlets are connected before viewDidLoad reads them.
    layOutSettingsScene(*this);
}

void SettingsTableViewController::viewDidLoad() {
    platform::ui::TableViewController::viewDidLoad();

    setTitle("إعدادات");
    // Each outlet is tested because the layout may leave any of them unset.
    if (aboutLabel) aboutLabel->setText("حول");
    if (playerLabel) playerLabel->setText("المشغل الافتراضي");
    if (downloadSettingLabel) downloadSettingLabel->setText("اختيار طريقة التحميل");
    if (playerSegmentedControl) {
        // Segment 0 is the in-app player and segment 1 the system player, the same mapping the
        // action uses.
        playerSegmentedControl->setTitle("الجديد", 0);
        playerSegmentedControl->setTitle("الافتراضي", 1);
    }
    if (downloadSettingSegmentedControl) {
        downloadSettingSegmentedControl->setTitle("الكل", 0);
        downloadSettingSegmentedControl->setTitle("1 بعد 1", 1);
    }

    tableView()->setRowHeight(50);

    // Any saved value other than the in-app player's raw value 1 selects segment 1; for example a
    // saved 2, or an unknown 0, both show the system player.
    if (playerSegmentedControl)
        playerSegmentedControl->setSelectedSegmentIndex(
            Utility::getSavedPlayerType() == rawValue(PlayerType::inAppPlayer) ? 0 : 1);
    // Any saved preference other than kDownloadPreferenceAll selects the one-by-one segment.
    if (downloadSettingSegmentedControl)
        downloadSettingSegmentedControl->setSelectedSegmentIndex(
            Utility::getSavedDownloadPreferenceType() == kDownloadPreferenceAll ? 0 : 1);
}

std::optional<std::string> SettingsTableViewController::titleForHeaderInSection(platform::ui::TableView&, int section) {
    if (section == kPlayerSection) return "إعدادات المشغل";
    if (section == kDownloadSection) return "اعدادات التحميل";
    return std::nullopt;
}

std::optional<std::string> SettingsTableViewController::titleForFooterInSection(platform::ui::TableView&, int section) {
    // Only the player section gets a footer, an empty one; every other section gets none.
    if (section == kPlayerSection) return "";
    return std::nullopt;
}

void SettingsTableViewController::didSelectRowAtIndexPath(platform::ui::TableView& tableView,
                                                          const platform::ui::IndexPath& indexPath) {
    // The row is deselected at once; only row 0 of the About section leads anywhere.
    tableView.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section == kAboutSection && indexPath.row == 0)
        performSegueWithIdentifier(kSettingsToAboutSegue, nullptr);
}

void SettingsTableViewController::segmentedControlValueChangedWithSender(platform::ui::SegmentedControl& sender) {
    // Index 0 saves raw value 1 (in-app player); any other index saves raw value 2 (system
    // player).
    const PlayerType type = sender.selectedSegmentIndex() == 0 ? PlayerType::inAppPlayer : PlayerType::systemPlayer;
    Utility::saveDefaultPlayerTypeWithPlayerType(rawValue(type));
}

void SettingsTableViewController::downloaderSettingSegmentedControlValueChangedWithSender(
    platform::ui::SegmentedControl& sender) {
    Utility::saveDownloadPreferenceType(sender.selectedSegmentIndex() != 0 ? kDownloadPreferenceOneByOne
                                                                           : kDownloadPreferenceAll);
    // The notice is posted after the save, so observers that react to it read the new preference.
    platform::NotificationCenter::defaultCenter().post(kDownloadQueueSettingsChanged);
}
