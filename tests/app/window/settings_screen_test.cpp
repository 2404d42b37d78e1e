// The settings screen inside the application's tab bar, shown in a window.
#include <gtest/gtest.h>

#include "app/about_view_controller.h"
#include "app/main_storyboard.h"
#include "app/settings_table_view_controller.h"
#include "foundation/constants.h"
#include "foundation/utility.h"
#include "platform/store/notification_center.h"
#include "platform/store/user_defaults.h"
#include "platform/ui/testing.h"

namespace {

using platform::ui::IndexPath;

class SettingsScreen : public ::testing::Test {
protected:
    // Builds the tab bar, shows it, and opens the settings tab.
    void open() {
        storyboard = app::makeMainStoryboard();
        window = std::make_unique<platform::ui::Window>();
        window->setRootViewController(storyboard->instantiateInitialViewController());
        window->makeKeyAndVisible();
        auto tabs = std::dynamic_pointer_cast<platform::ui::TabBarController>(window->rootViewController());
        tabs->tapTab(2);
        nav = std::dynamic_pointer_cast<platform::ui::NavigationController>(tabs->selectedViewController());
        settings = std::dynamic_pointer_cast<SettingsTableViewController>(nav->viewControllers().front());
        ASSERT_TRUE(settings);
        ASSERT_TRUE(settings->isViewLoaded());
    }
    void SetUp() override {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            kDownloadQueueSettingsChanged, [this](const platform::Notification& n) {
                ++posted;
                EXPECT_FALSE(n.object.has_value());
            });
    }
    void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(token); }

    std::shared_ptr<platform::ui::Storyboard> storyboard;
    std::unique_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::NavigationController> nav;
    std::shared_ptr<SettingsTableViewController> settings;
    platform::NotificationCenter::ObserverToken token{};
    int posted = 0;
};

TEST_F(SettingsScreen, SegmentsShowTheStoredChoices) {
    struct Case {
        std::optional<platform::UserDefaults::Value> player, method;
        int playerSegment, methodSegment;
    };
    using V = platform::UserDefaults::Value;
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, 0},
        {V{std::int64_t{2}}, V{std::string("1 by 1")}, 1, 1},
        {V{std::int64_t{1}}, V{std::string("All")}, 0, 0},
        {V{std::int64_t{3}}, V{std::string("something else")}, 0, 1},
        {V{std::string("2")}, V{std::string("all")}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.playerSegment << c.methodSegment);
        auto& defaults = platform::UserDefaults::standard();
        c.player ? defaults.setObject(*c.player, "defaultPlayerType") : defaults.removeObjectForKey("defaultPlayerType");
        c.method ? defaults.setObject(*c.method, "kSavedDownloadPreferenceType")
                 : defaults.removeObjectForKey("kSavedDownloadPreferenceType");
        open();
        EXPECT_EQ(settings->playerSegmentedControl->selectedSegmentIndex(), c.playerSegment);
        EXPECT_EQ(settings->downloadSettingSegmentedControl->selectedSegmentIndex(), c.methodSegment);
    }
    EXPECT_EQ(posted, 0);
}

TEST_F(SettingsScreen, TextsHeadersFootersAndRowHeight) {
    open();
    EXPECT_EQ(settings->title(), "إعدادات");
    EXPECT_EQ(settings->aboutLabel->text(), "حول");
    EXPECT_EQ(settings->playerLabel->text(), "المشغل الافتراضي");
    EXPECT_EQ(settings->downloadSettingLabel->text(), "اختيار طريقة التحميل");
    EXPECT_EQ(settings->playerSegmentedControl->titleForSegment(0), "الجديد");
    EXPECT_EQ(settings->playerSegmentedControl->titleForSegment(1), "الافتراضي");
    EXPECT_EQ(settings->downloadSettingSegmentedControl->titleForSegment(0), "الكل");
    EXPECT_EQ(settings->downloadSettingSegmentedControl->titleForSegment(1), "1 بعد 1");
    EXPECT_EQ(settings->tableView()->rowHeight(), 50);

    auto& table = *settings->tableView();
    ASSERT_EQ(table.numberOfSections(), 3);
    const std::optional<std::string> headers[] = {"إعدادات المشغل", "اعدادات التحميل", std::nullopt, std::nullopt};
    const std::optional<std::string> footers[] = {"", std::nullopt, std::nullopt, std::nullopt};
    for (int section = 0; section < 4; ++section) {
        SCOPED_TRACE(section);
        EXPECT_EQ(settings->titleForHeaderInSection(table, section), headers[section]);
        EXPECT_EQ(settings->titleForFooterInSection(table, section), footers[section]);
    }
}

TEST_F(SettingsScreen, PlayerSegmentsStoreTheRawValueWithoutNotification) {
    open();
    settings->playerSegmentedControl->tapSegment(1);
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey("defaultPlayerType"), 2);
    EXPECT_EQ(Utility::getSavedPlayerType(), 2);
    settings->playerSegmentedControl->tapSegment(0);
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey("defaultPlayerType"), 1);
    EXPECT_EQ(posted, 0);
}

TEST_F(SettingsScreen, DownloadMethodIsSavedAndAnnouncedOncePerChange) {
    open();
    settings->downloadSettingSegmentedControl->tapSegment(1);
    EXPECT_EQ(Utility::getSavedDownloadPreferenceType(), kDownloadPreferenceOneByOne);
    EXPECT_EQ(posted, 1);
    settings->downloadSettingSegmentedControl->tapSegment(0);
    EXPECT_EQ(Utility::getSavedDownloadPreferenceType(), kDownloadPreferenceAll);
    EXPECT_EQ(posted, 2);

    // Changed elsewhere while this screen is loaded: the control keeps the earlier choice, and
    // choosing the stored value again is still announced.
    Utility::saveDownloadPreferenceType(kDownloadPreferenceOneByOne);
    EXPECT_EQ(settings->downloadSettingSegmentedControl->selectedSegmentIndex(), 0);
    settings->downloadSettingSegmentedControl->tapSegment(1);
    EXPECT_EQ(Utility::getSavedDownloadPreferenceType(), kDownloadPreferenceOneByOne);
    EXPECT_EQ(posted, 3);
}

TEST_F(SettingsScreen, AboutRowOpensAboutOtherRowsOnlyDeselect) {
    open();
    auto& table = *settings->tableView();
    for (IndexPath ip : {IndexPath::forRow(0, 0), IndexPath::forRow(0, 1)}) {
        table.tapRowAtIndexPath(ip);
        EXPECT_FALSE(table.indexPathForSelectedRow());
        EXPECT_EQ(nav->viewControllers().size(), 1u);
    }
    table.tapRowAtIndexPath(IndexPath::forRow(0, 2));
    EXPECT_FALSE(table.indexPathForSelectedRow());
    ASSERT_TRUE(platform::ui::testkit::runMainQueueUntil([&] { return nav->viewControllers().size() == 2; }));
    auto about = std::dynamic_pointer_cast<AboutViewController>(nav->topViewController());
    ASSERT_TRUE(about);
    auto* name = about->view()->findChild<platform::ui::Label*>("productName");
    auto* version = about->view()->findChild<platform::ui::Label*>("productVersion");
    ASSERT_TRUE(name && version);
    EXPECT_EQ(name->text(), "Pellamo");
    EXPECT_NE(version->text().find(productVersion()), std::string::npos);
    EXPECT_EQ(posted, 0);
}

}  // namespace
