// The settings screen inside the application's tab bar, shown in a window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QRect>

#include <chrono>
#include <cstdlib>

#include "app/about_view_controller.h"
#include "app/main_storyboard.h"
#include "app/settings_table_view_controller.h"
#include "foundation/constants.h"
#include "foundation/utility.h"
#include "platform/store/notification_center.h"
#include "platform/store/user_defaults.h"
#include "platform/ui/index_path.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"

namespace {

using platform::ui::IndexPath;

// Each test opens the screen anew through `open`. Every post of kDownloadQueueSettingsChanged
// during the test is counted in `posted`.
class SettingsScreen : public ::testing::Test {
protected:
    // Builds the tab bar, shows it, and opens the settings tab.
    // `scene` stands in for the settings scene of the main storyboard when given.
    void open(std::function<platform::ui::ViewControllerPtr()> scene = nullptr) {
        // A fresh storyboard each time, so a scene replaced by an earlier `open` does not carry
        // over.
        storyboard = app::makeMainStoryboard();
        if (scene) storyboard->registerScene(app::kSettingsScene, std::move(scene));
        window = std::make_unique<platform::ui::Window>();
        window->setRootViewController(storyboard->instantiateInitialViewController());
        window->makeKeyAndVisible();
        auto tabs = std::dynamic_pointer_cast<platform::ui::TabBarController>(window->rootViewController());
        tabs->tapTab(2);
        nav = std::dynamic_pointer_cast<platform::ui::NavigationController>(tabs->selectedViewController());
        // The settings controller is the root of the navigation stack in that tab.
        settings = std::dynamic_pointer_cast<SettingsTableViewController>(nav->viewControllers().front());
        ASSERT_TRUE(settings);
        ASSERT_TRUE(settings->isViewLoaded());
    }
    void SetUp() override {
        // Counts each announcement of the download queue settings; none may carry an object.
        token = platform::NotificationCenter::defaultCenter().addObserver(kDownloadQueueSettingsChanged,
                                                                          [this](const platform::Notification& n) {
                                                                              ++posted;
                                                                              EXPECT_FALSE(n.object.has_value());
                                                                          });
    }
    // The observer's lambda captures this fixture, so it is removed before the fixture goes away.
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
        // An empty optional removes the stored key instead of setting it.
        std::optional<platform::UserDefaults::Value> player, method;
        int playerSegment, methodSegment;
    };
    using V = platform::UserDefaults::Value;
    // Player: only the integer 2 selects segment 1. The integers 1 and 3 and the string "2" select
    // 0. Method: an absent value or exactly "All" selects 0, while "1 by 1", "something else" and
    // the lowercase "all" select 1.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, 0},
        {V{std::int64_t{2}}, V{std::string("1 by 1")}, 1, 1},
        {V{std::int64_t{1}}, V{std::string("All")}, 0, 0},
        {V{std::int64_t{3}}, V{std::string("something else")}, 0, 1},
        {V{std::string("2")}, V{std::string("all")}, 0, 1},
    };
    for (const auto& c : cases) {
        // Traces the two expected segments as digits run together, e.g. "11".
        SCOPED_TRACE(testing::Message() << c.playerSegment << c.methodSegment);
        auto& defaults = platform::UserDefaults::standard();
        c.player ? defaults.setObject(*c.player, "defaultPlayerType")
                 : defaults.removeObjectForKey("defaultPlayerType");
        c.method ? defaults.setObject(*c.method, "kSavedDownloadPreferenceType")
                 : defaults.removeObjectForKey("kSavedDownloadPreferenceType");
        // The screen reads the stored choices when it loads, so it is opened again for each case.
        open();
        EXPECT_EQ(settings->playerSegmentedControl->selectedSegmentIndex(), c.playerSegment);
        EXPECT_EQ(settings->downloadSettingSegmentedControl->selectedSegmentIndex(), c.methodSegment);
    }
    // Showing the stored choices announces nothing.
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
    // The table has three sections. The loop also asks for a fourth, which has no header and no
    // footer.
    ASSERT_EQ(table.numberOfSections(), 3);
    const std::optional<std::string> headers[] = {"إعدادات المشغل", "اعدادات التحميل", std::nullopt, std::nullopt};
    // Section 0 returns an empty footer string, not an absent one; the empty footer test checks
    // how that is drawn.
    const std::optional<std::string> footers[] = {"", std::nullopt, std::nullopt, std::nullopt};
    for (int section = 0; section < 4; ++section) {
        SCOPED_TRACE(section);
        EXPECT_EQ(settings->titleForHeaderInSection(table, section), headers[section]);
        EXPECT_EQ(settings->titleForFooterInSection(table, section), footers[section]);
    }
}

// The grouped table spans the window's width: rows reach both edges, the
// leading (right) one included, and so do the lines at the top and bottom of
// each section (also after a scroll bar came and went).
TEST_F(SettingsScreen, SectionsSpanTheWholeWidth) {
    // look::apply changes the application-wide font, palette and direction. They are saved here
    // and restored at the end, so later tests see the earlier look.
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    const QFont font = app.font();
    const QPalette palette = app.palette();
    platform::ui::look::apply(app);  // right to left, as the application runs
    open();
    // Resizes the window to a short height and then a tall one; after each it runs the main queue
    // for 100 ms so the layout settles before the pixels are read.
    for (const int height : {330, 760}) {
        window->resize(390, height);
        platform::ui::testkit::runMainQueueFor(std::chrono::milliseconds(100));
    }
    // Saves a screenshot only when PELLAMO_SCREENSHOT_DIR is set.
    if (const char* dir = std::getenv("PELLAMO_SCREENSHOT_DIR"))
        platform::ui::testkit::grabToPng(window.get(), std::string(dir) + "/settings.png");
    const QImage shown = window->grab().toImage();
    const auto cells = settings->tableView()->visibleCells();
    // One visible cell per section.
    ASSERT_EQ(cells.size(), 3u);
    // The last pixel column: for the 390 wide window, 389.
    const int right = window->width() - 1;
    for (auto* cell : cells) {
        // The cell's rectangle in window coordinates, so it can be compared with the window's
        // edges and with the grabbed image.
        const QRect r(cell->mapTo(window.get(), QPoint(0, 0)), cell->size());
        EXPECT_EQ(r.left(), 0);
        EXPECT_EQ(r.right(), right);
        // The cell's white background reaches the rightmost pixel at the row's middle.
        EXPECT_EQ(shown.pixelColor(right, r.center().y()), QColor(Qt::white));
        // Each section holds one row: its lines run from edge to edge.
        for (const int y : {r.top(), r.bottom()}) {
            EXPECT_EQ(shown.pixelColor(right, y), platform::ui::look::separator()) << y;
            EXPECT_EQ(shown.pixelColor(0, y), platform::ui::look::separator()) << y;
        }
    }
    // The window is destroyed before the look is restored.
    window.reset();
    app.setLayoutDirection(Qt::LeftToRight);
    app.setFont(font);
    app.setPalette(palette);
}

// The settings screen with one footer title of its own, to compare the table's drawing with.
class FooterOfSectionZero : public SettingsTableViewController {
public:
    explicit FooterOfSectionZero(std::optional<std::string> footer) : footer_(std::move(footer)) {}
    std::optional<std::string> titleForFooterInSection(platform::ui::TableView& table, int section) override {
        // Only section 0's footer changes; every other section keeps the real screen's answer.
        return section == 0 ? footer_ : SettingsTableViewController::titleForFooterInSection(table, section);
    }

private:
    std::optional<std::string> footer_;
};

// Section 0's empty footer text shows as no footer at all: the rows below stand where they stand
// without one, and where a footer with text would push them down.
TEST_F(SettingsScreen, EmptyFooterOfSectionZeroTakesNoFooterSpace) {
    // Opens the screen with the given scene and returns the top of the single row in sections 0, 1
    // and 2.
    auto rowTops = [&](std::function<platform::ui::ViewControllerPtr()> scene) {
        open(std::move(scene));
        auto& table = *settings->tableView();
        // Section 1 has no footer in all three variants, so any shift comes from section 0's
        // footer.
        EXPECT_EQ(settings->titleForFooterInSection(table, 1), std::nullopt);
        return std::vector<int>{table.rectForRowAtIndexPath(IndexPath::forRow(0, 0)).top(),
                                table.rectForRowAtIndexPath(IndexPath::forRow(0, 1)).top(),
                                table.rectForRowAtIndexPath(IndexPath::forRow(0, 2)).top()};
    };
    const auto shown = rowTops(nullptr);
    EXPECT_EQ(settings->titleForFooterInSection(*settings->tableView(), 0), "");
    const auto without = rowTops([] { return std::make_shared<FooterOfSectionZero>(std::nullopt); });
    const auto withText = rowTops([] { return std::make_shared<FooterOfSectionZero>("x"); });
    // An empty footer places the rows exactly as no footer does.
    EXPECT_EQ(shown, without);
    EXPECT_EQ(shown[0], withText[0]);
    // A footer with text moves section 1 down. Section 2 moves by the same amount, so the extra
    // space lies only between sections 0 and 1.
    EXPECT_LT(shown[1], withText[1]);
    EXPECT_EQ(withText[2] - shown[2], withText[1] - shown[1]);
}

// The settings screen with some outlets left unconnected by its layout.
class PartlyWiredSettings : public SettingsTableViewController {
public:
    explicit PartlyWiredSettings(std::function<void(SettingsTableViewController&)> unwire)
        : unwire_(std::move(unwire)) {}
    // The callback runs after the base's loadView has built and connected the outlets, so it can
    // still read them before clearing them for the later steps.
    void loadView() override {
        SettingsTableViewController::loadView();
        unwire_(*this);
    }

private:
    std::function<void(SettingsTableViewController&)> unwire_;
};

// A missing outlet makes its step of viewDidLoad do nothing; every other step still runs.
TEST_F(SettingsScreen, MissingOutletsSkipOnlyTheirOwnSteps) {
    using platform::ui::Label;
    using platform::ui::SegmentedControl;
    // Keeps the widgets taken from the controller, so the test can check that loading left them
    // untouched.
    struct Detached {
        std::vector<Label*> labels;
        std::vector<std::pair<SegmentedControl*, int>> controls;  // with the segment shown before loading
    };
    struct Case {
        const char* missing;
        std::function<void(SettingsTableViewController&, Detached&)> unwire;
    };
    // Builds a step that records the label its outlet points to and then clears that outlet.
    auto label = [](Label* SettingsTableViewController::*outlet) {
        return [outlet](SettingsTableViewController& c, Detached& d) {
            d.labels.push_back(c.*outlet);
            c.*outlet = nullptr;
        };
    };
    auto control = [](SegmentedControl* SettingsTableViewController::*outlet) {
        return [outlet](SettingsTableViewController& c, Detached& d) {
            // Also records the segment the control showed before loading, to compare with after.
            d.controls.emplace_back(c.*outlet, (c.*outlet)->selectedSegmentIndex());
            c.*outlet = nullptr;
        };
    };
    using S = SettingsTableViewController;
    // One case per outlet, plus one that clears all five with the same helpers.
    const Case cases[] = {
        {"aboutLabel", label(&S::aboutLabel)},
        {"playerLabel", label(&S::playerLabel)},
        {"downloadSettingLabel", label(&S::downloadSettingLabel)},
        {"playerSegmentedControl", control(&S::playerSegmentedControl)},
        {"downloadSettingSegmentedControl", control(&S::downloadSettingSegmentedControl)},
        {"all",
         [=](S& c, Detached& d) {
             for (auto outlet : {&S::aboutLabel, &S::playerLabel, &S::downloadSettingLabel}) label(outlet)(c, d);
             for (auto outlet : {&S::playerSegmentedControl, &S::downloadSettingSegmentedControl})
                 control(outlet)(c, d);
         }},
    };
    // Stores choices that both select segment 1, unlike the default 0, so a connected control can
    // be seen to have been set.
    platform::UserDefaults::standard().setObject(platform::UserDefaults::Value{std::int64_t{2}}, "defaultPlayerType");
    Utility::saveDownloadPreferenceType(kDownloadPreferenceOneByOne);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        Detached detached;
        // The scene factory runs inside `open`, and `unwire` fills `detached` through the captured
        // reference.
        open([&] { return std::make_shared<PartlyWiredSettings>([&](S& s) { c.unwire(s, detached); }); });
        EXPECT_EQ(settings->title(), "إعدادات");
        EXPECT_EQ(settings->tableView()->rowHeight(), 50);
        // Detached widgets get no text, no segment titles and no new selection.
        for (Label* l : detached.labels) EXPECT_EQ(l->text(), "");
        for (auto [segments, before] : detached.controls) {
            EXPECT_EQ(segments->titleForSegment(0), "");
            EXPECT_EQ(segments->selectedSegmentIndex(), before);
        }
        // The connected outlets got their texts and choices.
        if (settings->aboutLabel) {
            EXPECT_EQ(settings->aboutLabel->text(), "حول");
        }
        if (settings->playerLabel) {
            EXPECT_EQ(settings->playerLabel->text(), "المشغل الافتراضي");
        }
        if (settings->downloadSettingLabel) {
            EXPECT_EQ(settings->downloadSettingLabel->text(), "اختيار طريقة التحميل");
        }
        if (settings->playerSegmentedControl) {
            EXPECT_EQ(settings->playerSegmentedControl->titleForSegment(1), "الافتراضي");
            EXPECT_EQ(settings->playerSegmentedControl->selectedSegmentIndex(), 1);
        }
        if (settings->downloadSettingSegmentedControl) {
            EXPECT_EQ(settings->downloadSettingSegmentedControl->titleForSegment(1), "1 بعد 1");
            EXPECT_EQ(settings->downloadSettingSegmentedControl->selectedSegmentIndex(), 1);
        }
        // The table still works: the About row opens the About screen.
        settings->tableView()->tapRowAtIndexPath(IndexPath::forRow(0, 2));
        EXPECT_TRUE(platform::ui::testkit::runMainQueueUntil([&] { return nav->viewControllers().size() == 2; }));
    }
    // Loading with the one-by-one method stored announces nothing.
    EXPECT_EQ(posted, 0);
}

TEST_F(SettingsScreen, PlayerSegmentsStoreTheRawValueWithoutNotification) {
    open();
    // The raw value stored is the segment index plus 1: segment 1 gives 2 and segment 0 gives 1.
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
    // The tap is announced even though the value is already stored. Each tap posts once, whatever
    // is stored.
    settings->downloadSettingSegmentedControl->tapSegment(1);
    EXPECT_EQ(Utility::getSavedDownloadPreferenceType(), kDownloadPreferenceOneByOne);
    EXPECT_EQ(posted, 3);
}

TEST_F(SettingsScreen, AboutRowOpensAboutOtherRowsOnlyDeselect) {
    open();
    auto& table = *settings->tableView();
    // The rows of sections 0 and 1 are deselected at once and push no screen.
    for (IndexPath ip : {IndexPath::forRow(0, 0), IndexPath::forRow(0, 1)}) {
        table.tapRowAtIndexPath(ip);
        EXPECT_FALSE(table.indexPathForSelectedRow());
        EXPECT_EQ(nav->viewControllers().size(), 1u);
    }
    table.tapRowAtIndexPath(IndexPath::forRow(0, 2));
    EXPECT_FALSE(table.indexPathForSelectedRow());
    // The push may come after the tap returns, so the test runs the main queue until the stack
    // holds two controllers.
    ASSERT_TRUE(platform::ui::testkit::runMainQueueUntil([&] { return nav->viewControllers().size() == 2; }));
    auto about = std::dynamic_pointer_cast<AboutViewController>(nav->topViewController());
    ASSERT_TRUE(about);
    // The About screen's labels are found by their object names.
    auto* name = about->view()->findChild<platform::ui::Label*>("productName");
    auto* version = about->view()->findChild<platform::ui::Label*>("productVersion");
    ASSERT_TRUE(name && version);
    EXPECT_EQ(name->text(), "Pellamo");
    // The version label need only contain productVersion() somewhere in its text.
    EXPECT_NE(version->text().find(productVersion()), std::string::npos);
    EXPECT_EQ(posted, 0);
}

}  // namespace
