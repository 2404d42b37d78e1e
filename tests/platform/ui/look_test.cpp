// The look (right-to-left, an Arabic font), the application object, and screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>
#include <cstdlib>
#include <filesystem>

#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/index_path.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/testing.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"
#include "support/ink.h"

using namespace platform::ui;

namespace {

// Where screenshots go: PELLAMO_SCREENSHOT_DIR when set, else the test's own home folder.
std::string shotPath(const std::string& name) {
    // The screenshot directory variable wins when set; otherwise the home variable is the base.
    const char* dir = std::getenv("PELLAMO_SCREENSHOT_DIR");
    const std::filesystem::path base = dir ? dir : std::getenv("PELLAMO_HOME");
    return (base / name).string();
}

using testsupport::inkColumns;

// A table controller with one row per name; each row's icon and accessory are chosen by row index,
// not by the name.
class Downloads : public TableViewController {
public:
    std::vector<std::string> names{"فيلم.mp4", "أغنية.mp3", "تقرير.pdf"};
    void viewDidLoad() override {
        setTitle("التحميلات");
        // The cell identifier must be registered here, before `cellForRowAtIndexPath` dequeues
        // with it.
        tableView()->registerCell("Cell", [] { return new TableViewCell; });
        navigationItem().setRightBarButtonItem(BarButtonItem::withSystemItem(SystemItem::add, {}));
        navigationItem().setLeftBarButtonItem(
            BarButtonItem::withImage(Image::named("icon_queue"), BarButtonItemStyle::plain, {}));
    }
    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(names.size()); }
    TableViewCell* cellForRowAtIndexPath(TableView& t, const IndexPath& ip) override {
        auto* cell = t.dequeueReusableCellWithIdentifier("Cell", ip);
        // Row 2 gets `icon_pdf`, any other nonzero row `icon_audio`, row 0 `icon_video`; template
        // mode lets the look tint them.
        cell->imageView()->setImage(Image::named(ip.row == 2 ? "icon_pdf"
                                                 : ip.row    ? "icon_audio"
                                                             : "icon_video")
                                        .withRenderingMode(ImageRenderingMode::alwaysTemplate));
        cell->textLabel()->setText(names[ip.row]);
        // Only the first row shows a detail button; the others show a disclosure indicator.
        cell->setAccessoryType(ip.row == 0 ? AccessoryType::detailButton : AccessoryType::disclosureIndicator);
        return cell;
    }
};

class Look : public ::testing::Test {
protected:
    // Animations are off so every screen is fully drawn when grabbed, and the look is applied to
    // the application before each test.
    void SetUp() override {
        setAnimationsEnabled(false);
        look::apply(*qApp);
    }
    // Puts the application back to left to right, since the look may change the direction and
    // later tests in the same process expect the default.
    void TearDown() override { qApp->setLayoutDirection(Qt::LeftToRight); }
};

}  // namespace

TEST_F(Look, ArabicTextIsShapedJoinedAndRightToLeft) {
    // The test stops here when no installed font has Arabic glyphs.
    ASSERT_FALSE(look::fontFamily().isEmpty()) << "no font with Arabic glyphs is installed";
    const QString word = QString::fromUtf8("مدير");
    // A one-line layout of the word in the look's 17-point font gives the shaped glyph runs.
    QTextLayout layout(word, look::systemFont(17));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    ASSERT_FALSE(runs.isEmpty());
    EXPECT_TRUE(runs.front().isRightToLeft());
    // Joined forms: the shaped glyphs differ from the isolated letters drawn one by one.
    const QRawFont raw = runs.front().rawFont();
    const auto joined = runs.front().glyphIndexes();
    const auto isolated = raw.glyphIndexesForString(word);
    // The shaped glyph indexes must differ from a per-character lookup, because joined Arabic
    // letters take other forms than isolated ones.
    EXPECT_NE(joined, isolated);
    // Glyph 0 is a font's missing-glyph entry, so any zero means a letter could not be drawn.
    for (auto g : joined) EXPECT_NE(g, 0u) << "a letter has no glyph";

    // A label with natural alignment starts at the right edge in a right-to-left layout.
    Label label("مرحبا");
    label.setLayoutDirection(Qt::RightToLeft);
    // Leading alignment resolves to the right edge in a right-to-left layout.
    label.setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    label.resize(300, 40);
    QImage img = label.grab().toImage();
    const auto [lo, hi] = inkColumns(img);
    ASSERT_GE(hi, 0);
    // In the 300-pixel-wide label, `hi` of at least 0 shows something was drawn, and `lo` above
    // 150 puts the first inked column in the right half.
    EXPECT_GT(lo, 150);
    EXPECT_TRUE(testkit::grabToPng(&label, shotPath("label-rtl.png")));
}

TEST_F(Look, ScreensAreWrittenToPng) {
    Window window;
    auto tabs = std::make_shared<TabBarController>();
    auto list = std::make_shared<Downloads>();
    auto nav = std::make_shared<NavigationController>(list);
    nav->tabBarItem() = {"التحميلات", Image::named("icon_download")};
    auto files = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    files->tabBarItem() = {"الملفات", Image::named("icon_folder")};
    auto settings = std::make_shared<ViewController>();
    settings->tabBarItem() = {"إعدادات", Image::named("icon_settings")};
    tabs->setViewControllers({nav, files, settings});
    window.setRootViewController(tabs);
    window.makeKeyAndVisible();
    // Reloaded after the window is shown so the rows exist before the grab.
    list->tableView()->reloadData();
    ASSERT_TRUE(testkit::grabToPng(&window, shotPath("tabs-downloads.png")));
    EXPECT_EQ(nav->navigationBar()->titleText(), "التحميلات");

    auto sheet =
        AlertController::alertControllerWithTitle("توقف عن العمل", std::nullopt, AlertControllerStyle::actionSheet);
    sheet->addAction(AlertAction::actionWithTitle("مسح", AlertActionStyle::destructive));
    sheet->addAction(AlertAction::actionWithTitle("الغاء", AlertActionStyle::cancel));
    list->presentViewController(sheet, false);
    ASSERT_TRUE(testkit::grabToPng(&window, shotPath("sheet.png")));
    // Tapping cancel dismisses the sheet; otherwise the next presentation would be refused while
    // it is still up.
    sheet->tapAction("الغاء");

    auto prompt =
        AlertController::alertControllerWithTitle("اعادة تسمية", "يرجى ادخال اسم الملف", AlertControllerStyle::alert);
    // The handler gives the alert's text field its starting text.
    prompt->addTextFieldWithConfigurationHandler([](TextField& f) { f.setText("فيلم"); });
    prompt->addAction(AlertAction::actionWithTitle("الغاء", AlertActionStyle::cancel));
    prompt->addAction(AlertAction::actionWithTitle("اعادة تسمية", AlertActionStyle::defaultStyle));
    list->presentViewController(prompt, false);
    ASSERT_TRUE(testkit::grabToPng(&window, shotPath("prompt.png")));
    prompt->tapAction("الغاء");

    auto settingsTable = std::make_shared<TableViewController>(TableViewStyle::grouped);
    auto* player = new TableViewCell;
    // The player row is built by hand: a label and a segmented control side by side inside the
    // cell's content view, with 16-pixel side margins.
    auto* row = new QHBoxLayout(player->contentView());
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(new Label("المشغل الافتراضي"));
    auto* control = new SegmentedControl({"الجديد", "الافتراضي"});
    control->setSelectedSegmentIndex(0);
    row->addWidget(control);
    auto* about = new TableViewCell;
    about->textLabel()->setText("حول");
    about->setAccessoryType(AccessoryType::disclosureIndicator);
    // Each section gives a header, a footer and its cells; the second section has neither header
    // nor footer.
    settingsTable->setStaticSections({{"إعدادات المشغل", "", {player}}, {std::nullopt, std::nullopt, {about}}});
    settingsTable->tableView()->setRowHeight(50);
    auto settingsNav = std::make_shared<NavigationController>(settingsTable);
    settingsTable->setTitle("إعدادات");
    settingsNav->tabBarItem() = {"إعدادات", Image::named("icon_settings")};
    // Replacing the tab list puts the wrapped settings table at index 2, which the next tap shows.
    tabs->setViewControllers({nav, files, settingsNav});
    tabs->tapTab(2);
    ASSERT_TRUE(testkit::grabToPng(&window, shotPath("settings.png")));
    tabs->tapTab(0);

    ProgressOverlay::showProgress(0.4f, "Unzipping");
    ASSERT_TRUE(testkit::grabToPng(&window, shotPath("overlay.png")));
    ProgressOverlay::dismiss();
    // A size above 1000 bytes checks that the first screenshot holds more than an empty image.
    EXPECT_TRUE(std::filesystem::file_size(shotPath("tabs-downloads.png")) > 1000);
}

TEST(ApplicationObject, LandscapeSwapsTheWindowsSides) {
    Window window;
    window.makeKeyAndVisible();
    const QSize portrait = window.size();
    auto& app = Application::sharedApplication();
    EXPECT_EQ(app.statusBarOrientation(), InterfaceOrientation::portrait);
    // Orientation 3 gives landscapeRight and swaps the window's width and height.
    Device::currentDevice().setOrientation(3);
    EXPECT_EQ(app.statusBarOrientation(), InterfaceOrientation::landscapeRight);
    EXPECT_EQ(window.size(), portrait.transposed());
    Device::currentDevice().setOrientation(4);  // landscape to landscape: no swap
    EXPECT_EQ(window.size(), portrait.transposed());
    Device::currentDevice().setOrientation(1);
    EXPECT_EQ(window.size(), portrait);
    // The unknown orientation leaves the interface orientation as it was.
    Device::currentDevice().setOrientation(0);  // unknown: the interface stays
    EXPECT_EQ(app.statusBarOrientation(), InterfaceOrientation::portrait);
}

TEST(ApplicationObject, OpensOnlyURLsAnotherApplicationCanTake) {
    auto& app = Application::sharedApplication();
    struct Case {
        const char* url;
        bool ok;
    };
    // Only http and https addresses with a host and file addresses are accepted; another scheme,
    // no scheme, a bare scheme, an empty string, a space in the host and the custom scheme are all
    // refused.
    for (const Case& c :
         {Case{"http://example.com/a.pdf", true}, Case{"https://example.com", true}, Case{"file:///tmp/x.mp4", true},
          Case{"ftp://example.com/a.zip", false}, Case{"example.com/a.pdf", false}, Case{"http://", false},
          Case{"", false}, Case{"http://exa mple.com/", false}, Case{"kestrova0://TQ/x", false}}) {
        EXPECT_EQ(app.canOpenURL(c.url), c.ok) << c.url;
    }
    std::vector<std::string> opened;
    app.setURLOpener([&](const std::string& u) {
        opened.push_back(u);
        return true;
    });
    EXPECT_TRUE(app.openURL("https://example.com"));
    // A refused address returns false and never reaches the opener.
    EXPECT_FALSE(app.openURL("ftp://example.com"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com"}));
    // Cleared so the shared application no longer calls a lambda that refers to this test's local
    // vector.
    app.setURLOpener({});
}

TEST(ApplicationObject, StateObserversHearChangesUntilTheirTokenGoes) {
    auto& center = ApplicationStateCenter::shared();
    std::vector<ApplicationState> heard;
    auto token = center.observe([&](ApplicationState s) { heard.push_back(s); });
    center.setState(ApplicationState::background);
    // Setting the current state again notifies no one.
    center.setState(ApplicationState::background);  // no change, no call
    center.setState(ApplicationState::active);
    // Dropping the token ends the subscription, so the later change to inactive is not heard.
    token.reset();
    center.setState(ApplicationState::inactive);
    EXPECT_EQ(heard, (std::vector<ApplicationState>{ApplicationState::background, ApplicationState::active}));
    // The application's state follows the center's even after the observer is gone.
    EXPECT_EQ(Application::sharedApplication().applicationState(), ApplicationState::inactive);
    // Put back to active for later tests that share the application object.
    center.setState(ApplicationState::active);
}

// An animation whose end deletes the widget it belongs to (a layer that closes); one whose end
// holds the last reference to its widget (a dismissed controller that owns its view); and one
// whose widget goes while it runs: the first two end once each, the third never calls its end.
TEST(Animation, OwnerDeletedByTheEndOrWhileRunning) {
    platform::ui::setAnimationsEnabled(true);
    int ended = 0;
    auto* closing = new QWidget();
    platform::ui::animate(
        closing, true, [](double) {},
        [&] {
            ++ended;
            delete closing;
        });
    auto held = std::make_shared<QWidget>();
    QWidget* heldView = held.get();
    platform::ui::animate(
        heldView, true, [](double) {}, [&ended, held] { ++ended; });
    held.reset();
    auto* dropped = new QWidget();
    double last = -1;
    platform::ui::animate(
        dropped, true, [&](double t) { last = t; }, [&] { ended += 10; });
    // Lets the animations start and run for a while, so `dropped` has been ticked at least once
    // before it is deleted.
    platform::ui::testkit::runMainQueueFor(std::chrono::milliseconds(60));
    delete dropped;
    const double seen = last;
    platform::ui::testkit::runMainQueueFor(std::chrono::milliseconds(platform::ui::kTransitionMs * 3));
    EXPECT_EQ(ended, 2);
    // After its widget goes, the third animation is no longer ticked and its end never runs, so
    // the 10 is never added and `ended` is 2 from the first two.
    EXPECT_EQ(last, seen);
    platform::ui::setAnimationsEnabled(false);
}
