// The video options screen in a window, headless, over a private desktop: play in either
// player, open in another application (with the copy into Documents), share, save to the Videos
// folder with its access states, taps outside the action rows, and the browser's detail button.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/kt_downloaded_view_controller.h"
#include "browser/play_with_table_view_controller.h"
#include "foundation/ext_attr_helper.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/system/photo_library.h"
#include "platform/ui/activity_view_controller.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/index_path.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "player/landscape_player.h"
#include "player/media_fixture.h"
#include "player/orvo_player_view_controller.h"
#include "support/desktop_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using browser::PlayWithTableViewController;
using platform::dispatch::runMainUntil;
using platform::ui::ActivityViewController;
using platform::ui::AlertController;
using platform::ui::IndexPath;
using platform::ui::ProgressOverlay;
using testsupport::DesktopEnvironment;
using testsupport::fileContents;

namespace {

// Lists the plain names of the entries directly inside dir, without descending into sub-folders,
// and sorts them so that two listings taken at different moments compare equal whatever order the
// directory iterator yields. fs::directory_iterator throws if dir does not exist.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets a window whose root is a navigation controller, with a fresh storyboard and the
// shared desktop environment. Tests push the options screen onto nav, drive it through taps, and
// poll the main loop until a presentation, the overlay or a recorded launch appears.
class OptionsScreenTest : public ::testing::Test {
protected:
    // The environment is shared by all tests, so the launches recorded by an earlier test are
    // cleared before each one.
    void SetUp() override {
        env.clearCalls();
        playertest::useNullOutputs();
        platform::ui::setAnimationsEnabled(false);
        // A long display duration for the overlay, so that its success or error state is still
        // there when overlayOutcome and state() read it.
        ProgressOverlay::setDisplayDuration(600000);
        // The pad test switches the shared application to the pad idiom, so each test resets it to
        // phone here.
        platform::ui::Application::sharedApplication().setUserInterfaceIdiom(platform::ui::UserInterfaceIdiom::phone);
        documents = KTUtility::baseFilePath();
        // Points the user-dirs file's Videos entry at env.videosDir. The save tests look there,
        // and the access alert's settings button is expected to open this file.
        std::ofstream(env.userDirsFile) << "XDG_VIDEOS_DIR=\"" << env.videosDir << "\"\n";
        storyboard = platform::ui::Storyboard::create();
        // Both modules register their scenes before any test instantiates one. push needs the
        // options scene, and the detail-button test needs the browser list.
        player::registerPlayerScenes(*storyboard);
        browser::registerBrowserScenes(*storyboard);
        root = std::make_shared<platform::ui::ViewController>();
        nav = std::make_shared<platform::ui::NavigationController>(root);
        window.setRootViewController(nav);
        window.makeKeyAndVisible();
    }
    // Runs in this order: close the overlay and any presentation, drop the immutable flags, then
    // delete files. remove_all on a path that still has the flag would fail. The error_code keeps
    // a failed removal from throwing. Documents itself is kept and only its contents are removed.
    void TearDown() override {
        ProgressOverlay::dismiss();
        if (nav->presentedViewController()) nav->dismissViewControllerAnimated(false);
        for (const auto& p : immutable) testsupport::setImmutable(p, false);
        std::error_code ec;
        fs::remove_all(env.videosDir, ec);
        for (const auto& e : fs::directory_iterator(documents)) fs::remove_all(e.path(), ec);
    }

    // A file of the Documents tree (sub is a folder below Documents, or "").
    std::shared_ptr<KTFileModel> record(const std::string& name, const std::string& sub = "", std::string bytes = "") {
        // Writes the file and returns a model of it. An existing file with the same name is
        // overwritten.
        const std::string folder = sub.empty() ? documents : documents + "/" + sub;
        fs::create_directories(folder);
        // Empty bytes stands for a real one-second video, so the play and save paths get decodable
        // media. This also means a record can never be written as an empty file.
        if (bytes.empty()) {
            std::ifstream in(playertest::shortVideo(1.0), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        return std::make_shared<KTFileModel>(folder, name);
    }

    // Pushes the options screen of the record, as the browser does.
    std::shared_ptr<PlayWithTableViewController> push(std::shared_ptr<KTFileModel> model) {
        // EXPECT rather than ASSERT, because ASSERT cannot end a function that returns a value. A
        // null vc then fails the test at its first use.
        auto vc = storyboard->instantiate<PlayWithTableViewController>(PlayWithTableViewController::kSceneIdentifier);
        EXPECT_TRUE(vc);
        vc->setSelectedFileModel(std::move(model));
        nav->pushViewController(vc, true);
        // The push is animated, but SetUp turned animations off. The wait ends when the screen
        // reports that it has appeared, or after 5 s; its result is not checked here.
        runMainUntil([&] { return vc->appearanceState() == platform::ui::AppearanceState::appeared; }, 5s);
        return vc;
    }

    // Taps a row and checks that it was deselected.
    void tap(PlayWithTableViewController& vc, int section, int row) {
        vc.tableView()->tapRowAtIndexPath(IndexPath::forRow(row, section));
        // Every tap also checks that the screen cleared the row selection, whatever the row did.
        EXPECT_FALSE(vc.tableView()->indexPathForSelectedRow());
    }

    template <class T>
    std::shared_ptr<T> presented(PlayWithTableViewController& vc, std::chrono::milliseconds wait = 10s) {
        std::shared_ptr<T> out;
        runMainUntil([&] { return (out = std::dynamic_pointer_cast<T>(vc.presentedViewController())) != nullptr; },
                     wait);
        return out;
    }

    std::shared_ptr<AlertController> waitForOpenInMenu(PlayWithTableViewController& vc) {
        std::shared_ptr<AlertController> menu;
        // Both the controller and its menu start out null, so both are checked on each poll. The
        // 20 s limit covers the copy into Documents, which is made before the menu appears.
        runMainUntil([&] { return vc.controller() && (menu = vc.controller()->menu()) != nullptr; }, 20s);
        return menu;
    }

    void makeImmutable(const std::string& p) {
        // ASSERT in a void helper ends only this helper, so the caller keeps going. The path is
        // recorded only once the flag is set, so that TearDown and the per-case reset can lift it.
        ASSERT_TRUE(testsupport::setImmutable(p, true));
        immutable.push_back(p);
    }

    // Waits until the overlay leaves its busy state; answers the state it reached.
    ProgressOverlay::State overlayOutcome() {
        // Polls for either final state for up to 20 s. On a timeout the busy state is returned, so
        // the caller's EXPECT_EQ fails instead of the test hanging.
        runMainUntil(
            [] {
                return ProgressOverlay::state() == ProgressOverlay::State::success ||
                       ProgressOverlay::state() == ProgressOverlay::State::error;
            },
            20s);
        return ProgressOverlay::state();
    }

    // A process-wide singleton, the same one for every test: the Videos folder, the user-dirs
    // file, the recorded application launches and the bus address.
    DesktopEnvironment& env = DesktopEnvironment::shared();
    std::string documents;
    // Paths made immutable in this test, unflagged again in TearDown.
    std::vector<std::string> immutable;
    platform::ui::Window window;
    std::shared_ptr<platform::ui::Storyboard> storyboard;
    std::shared_ptr<platform::ui::ViewController> root;
    std::shared_ptr<platform::ui::NavigationController> nav;
};

}  // namespace

// The file name, with its quotes and non-Latin letters, must reach titleLabel unchanged. The
// screen's title is fixed text that also shows in the navigation bar. The action section holds
// four rows: play, open in, share and save.
TEST_F(OptionsScreenTest, ShowsTheFilesNameUnderItsTitle) {
    auto vc = push(record("رحلة \"الصيف\".mp4"));
    EXPECT_EQ(vc->title(), "خيارات");
    EXPECT_EQ(nav->navigationBar()->titleText(), "خيارات");
    ASSERT_TRUE(vc->titleLabel);
    EXPECT_EQ(vc->titleLabel->text(), "رحلة \"الصيف\".mp4");
    EXPECT_EQ(vc->tableView()->numberOfRowsInSection(PlayWithTableViewController::kActionSection), 4);
}

// Each case stores the player setting, plays, and then dismisses and pops, so the next case starts
// from a fresh screen. The expected titles show that only the last extension is stripped:
// "holiday.trip.mp4" plays as "holiday.trip". A setting of 7 matches neither 1 nor 2 and ends up
// in the in-app player.
TEST_F(OptionsScreenTest, PlaysInThePlayerTheSettingNamesAndMarksTheFileWatched) {
    struct Case {
        const char* what;
        std::int64_t playerType;
        std::string name;
        std::string expectedTitle;
    };
    const Case cases[] = {
        {"in-app player", 1, "holiday.trip.mp4", "holiday.trip"},
        {"system player", 2, "بحر.mp4", "بحر"},
        {"an unknown setting means the in-app player", 7, "x.mp4", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Utility::saveDefaultPlayerTypeWithPlayerType(c.playerType);
        auto model = record(c.name);
        const auto url = platform::URL::fileURLWithPath(model->filePathWithFileName());
        // The watched flag is a string read from the file's extended attribute. It must be "false"
        // before playing, so that the later "true" proves the tap set it.
        ASSERT_EQ(ExtAttrHelper::shared().isVideoWatchedWithUrl(url), "false");
        auto vc = push(model);
        tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::playRow);
        // Setting 2 presents the landscape player, whose playback is proven by a positive rate.
        // Any other value presents the in-app player, which also shows the title in its label.
        if (c.playerType == 2) {
            auto player = presented<player::LandscapePlayer>(*vc);
            ASSERT_TRUE(player);
            EXPECT_EQ(player->videoTitle(), c.expectedTitle);
            EXPECT_TRUE(player->isLocalFile());
            EXPECT_EQ(player->nowPlayingUrl(), url);
            ASSERT_TRUE(player->player());
            EXPECT_TRUE(runMainUntil([&] { return player->player()->rate() > 0; }, 10s));
        } else {
            auto player = presented<player::OrvoPlayerViewController>(*vc);
            ASSERT_TRUE(player);
            EXPECT_EQ(player->videoTitle(), c.expectedTitle);
            EXPECT_TRUE(player->isLocalFile());
            EXPECT_EQ(player->nowPlayingUrl(), url);
            EXPECT_EQ(player->titleLabel->text(), c.expectedTitle);
            EXPECT_FALSE(player->interstitial());  // a local file loads no ad
        }
        EXPECT_EQ(model->isWatchedString(), "true");
        EXPECT_EQ(ExtAttrHelper::shared().isVideoWatchedWithUrl(url), "true");
        vc->dismissViewControllerAnimated(false);
        nav->popViewControllerAnimated(false);
    }
}

// "text" makes a non-media file. The 200 ms poll never succeeds; it only lets queued main-loop
// work run before the checks that nothing was presented and the file was not marked watched.
TEST_F(OptionsScreenTest, PlayDoesNothingForAFileThatIsNoMedia) {
    auto model = record("notes.txt", "", "text");
    auto vc = push(model);
    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::playRow);
    runMainUntil([] { return false; }, 200ms);
    EXPECT_FALSE(vc->presentedViewController());
    EXPECT_EQ(
        ExtAttrHelper::shared().isVideoWatchedWithUrl(platform::URL::fileURLWithPath(model->filePathWithFileName())),
        "false");
}

// A file of a sub-folder is offered as a copy in Documents; a name taken there gets the
// collision-free name and the other file stays as it was. The chosen application gets the copy.
TEST_F(OptionsScreenTest, OpenInFromASubFolderOffersACopyUnderAFreeName) {
    // A file named clip.mp4 already sits in Documents with other contents. The copy of the
    // sub-folder file therefore becomes clip(1).mp4, and the first file keeps its bytes. The
    // sub-folder name starts with a dash and holds quotes.
    record("clip.mp4", "", "the other clip");
    auto model = record("clip.mp4", "-films 'x'");
    const std::string original = fileContents(model->filePathWithFileName());
    auto vc = push(model);
    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::openInRow);
    auto menu = waitForOpenInMenu(*vc);
    ASSERT_TRUE(menu);
    std::vector<std::string> titles;
    for (const auto& a : menu->actions()) titles.push_back(a->title());
    // The two applications come in this order, followed by the cancel entry.
    EXPECT_EQ(titles, (std::vector<std::string>{"Recorder B", "Recorder A", "الغاء"}));
    // The copy already exists once the menu is shown, before any application is chosen.
    const std::string copy = documents + "/clip(1).mp4";
    EXPECT_EQ(fileContents(copy), original);
    EXPECT_EQ(fileContents(documents + "/clip.mp4"), "the other clip");

    ASSERT_TRUE(menu->tapAction("Recorder A"));
    ASSERT_TRUE(env.waitForCalls(1));
    // The environment records each launch as a list: an identifier for the application, then the
    // path it was given.
    EXPECT_EQ(env.calls().back(), (std::vector<std::string>{"a", copy}));
    EXPECT_TRUE(fs::exists(copy));  // the copy stays
    EXPECT_FALSE(vc->presentedViewController());
}

TEST_F(OptionsScreenTest, OpenInFromDocumentsOffersTheFileItself) {
    auto model = record("-dash \"and\" quote.mp4");
    // Taken before the tap. An unchanged listing afterwards shows that a file already in Documents
    // is offered as it is, with no copy. The name's leading dash and quotes must reach the
    // application as one argument, the file path.
    const auto before = entries(documents);
    auto vc = push(model);
    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::openInRow);
    auto menu = waitForOpenInMenu(*vc);
    ASSERT_TRUE(menu);
    EXPECT_EQ(entries(documents), before);
    ASSERT_TRUE(menu->tapAction("Recorder B"));
    ASSERT_TRUE(env.waitForCalls(1));
    EXPECT_EQ(env.calls().back(), (std::vector<std::string>{"b", model->filePathWithFileName()}));
}

// No application takes the file, or the file went away after the screen opened: the simple
// alert names the file.
TEST_F(OptionsScreenTest, OpenInWithNoApplicationNamesTheFile) {
    // remove deletes the file after the screen opened but before the tap. The .webm case keeps its
    // file but has no application for it. Each case pops its screen so the next push starts alone.
    struct Case {
        const char* what;
        std::string name;
        std::string sub;
        bool remove;
    };
    const Case cases[] = {
        {"a type nothing takes", "clip.webm", "", false},
        {"removed from Documents", "gone.mp4", "", true},
        {"removed from a sub-folder", "gone.mp4", "sub", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = record(c.name, c.sub);
        auto vc = push(model);
        if (c.remove) fs::remove(model->filePathWithFileName());
        tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::openInRow);
        auto alert = presented<AlertController>(*vc, 20s);
        ASSERT_TRUE(alert);
        // The alert has an empty title, the file name as its message, and one button that closes
        // it.
        EXPECT_EQ(alert->alertTitle(), "");
        EXPECT_EQ(alert->message(), c.name);
        ASSERT_EQ(alert->actions().size(), 1u);
        EXPECT_EQ(alert->actions()[0]->title(), "حسنا");
        EXPECT_TRUE(alert->tapAction("حسنا"));
        EXPECT_FALSE(vc->presentedViewController());
        // Matters for the sub-folder case: a missing source produces no copy in Documents.
        EXPECT_FALSE(fs::exists(documents + "/gone(1).mp4"));
        nav->popViewControllerAnimated(false);
    }
    // No case launched anything.
    EXPECT_TRUE(env.calls().empty());
}

TEST_F(OptionsScreenTest, ShareCopiesMailsAndShowsTheFile) {
    // Mail and show-in-folder go over a session bus, so without a bus daemon the test is skipped.
    // The fake file manager registers on that bus and records the items it is asked to show.
    if (env.busAddress.empty()) GTEST_SKIP() << "dbus-daemon is not available";
    testsupport::FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.isRegistered());

    auto model = record("my clip 'one'.mp4", "sub");
    const std::string path = model->filePathWithFileName();
    auto vc = push(model);
    // Each activity dismisses the sheet, so the share row is tapped again before each activity.
    auto share = [&] {
        tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::shareRow);
        return presented<ActivityViewController>(*vc);
    };

    auto sheet = share();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->performActivity(platform::ui::kActivityTypeCopyToPasteboard));
    EXPECT_FALSE(vc->presentedViewController());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls().front().toLocalFile().toStdString(), path);
    // Besides the plain URL list, the clipboard carries this format for file managers: the word
    // "copy", a newline, then the file's encoded URL.
    EXPECT_EQ(data->data("x-special/gnome-copied-files").toStdString(),
              "copy\n" + QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded().toStdString());

    sheet = share();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->performActivity(platform::ui::kActivityTypeMail));
    ASSERT_TRUE(env.waitForCalls(1));
    const auto mail = env.calls().back();
    ASSERT_EQ(mail.size(), 2u);
    // The path contains spaces and quotes, so the launch argument is percent-decoded before it is
    // compared with the raw path.
    EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(mail[1])).toStdString(), "mailto:?attach=" + path);

    sheet = share();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->performActivity(platform::ui::kActivityTypeShowInFileManager));
    ASSERT_TRUE(runMainUntil([&] { return !fileManager.shown.isEmpty(); }, 10s));
    EXPECT_EQ(QUrl(fileManager.shown.front().front()).toLocalFile().toStdString(), path);

    sheet = share();
    ASSERT_TRUE(sheet);
    sheet->cancel();
    EXPECT_FALSE(vc->presentedViewController());
}

// A file removed after the screen opened is passed on by no activity; the overlay says why.
TEST_F(OptionsScreenTest, SharingAFileThatWentAwayShowsTheError) {
    // Cleared first, so an empty clipboard at the end shows that the copy activity wrote nothing.
    QGuiApplication::clipboard()->clear();
    auto model = record("clip.mp4");
    auto vc = push(model);
    fs::remove(model->filePathWithFileName());
    for (const char* activity : {platform::ui::kActivityTypeCopyToPasteboard, platform::ui::kActivityTypeMail,
                                 platform::ui::kActivityTypeShowInFileManager}) {
        SCOPED_TRACE(activity);
        // Dismissed on each pass, so the error state read below belongs to this activity and not
        // the previous one.
        ProgressOverlay::dismiss();
        tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::shareRow);
        auto sheet = presented<ActivityViewController>(*vc);
        ASSERT_TRUE(sheet);
        std::optional<platform::Error> reported;
        sheet->setCompletionWithItemsHandler(
            [&](std::optional<std::string>, bool completed, std::optional<platform::Error> e) {
                EXPECT_FALSE(completed);
                reported = e;
            });
        ASSERT_TRUE(sheet->performActivity(activity));
        // The check follows performActivity directly, so the handler must have been called before
        // performActivity returned, reporting not completed and ENOENT.
        ASSERT_TRUE(reported);
        EXPECT_EQ(reported->code, ENOENT);
        EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::error);
        EXPECT_FALSE(vc->presentedViewController());
    }
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    // The clipboard may hold no data at all, or data without URLs; either counts as untouched.
    EXPECT_TRUE(!clipboard || !clipboard->hasUrls());
    // Gives any late launch time to show up before checking that none was made.
    runMainUntil([] { return false; }, 300ms);
    EXPECT_TRUE(env.calls().empty());
}

TEST_F(OptionsScreenTest, OnAPadTheShareSheetIsAPopoverAtTheRow) {
    platform::ui::Application::sharedApplication().setUserInterfaceIdiom(platform::ui::UserInterfaceIdiom::pad);
    auto vc = push(record("clip.mp4"));
    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::shareRow);
    // On a pad nothing is presented modally. The sheet sits in a popover that the screen holds and
    // exposes as sharePopover.
    EXPECT_FALSE(vc->presentedViewController());
    auto* popover = vc->sharePopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isPopoverVisible());
    auto sheet = std::dynamic_pointer_cast<ActivityViewController>(popover->contentViewController());
    ASSERT_TRUE(sheet);
    // The bubble sits next to the share row.
    auto* table = vc->tableView();
    const QRect row = table->rectForRowAtIndexPath(
        IndexPath::forRow(PlayWithTableViewController::shareRow, PlayWithTableViewController::kActionSection));
    // The row's rect is in table content coordinates. Shifting it by the content offset gives
    // viewport coordinates, which are then mapped to the window. The sheet's geometry is mapped
    // the same way through its parent widget.
    const QPoint rowInWindow = table->viewport()->mapTo(&window, row.translated(0, -table->contentOffset()).center());
    const QRect content =
        sheet->view()->geometry().translated(sheet->view()->parentWidget()->mapTo(&window, QPoint(0, 0)));
    // The nearer of the bubble's top and bottom edges must lie within 120 px of the row's centre,
    // whichever side the bubble opens on.
    EXPECT_LT(std::min(std::abs(content.top() - rowInWindow.y()), std::abs(content.bottom() - rowInWindow.y())), 120);

    ASSERT_TRUE(sheet->performActivity(platform::ui::kActivityTypeCopyToPasteboard));
    // A finished activity closes the popover, and the screen drops its pointer to it.
    ASSERT_TRUE(runMainUntil([&] { return vc->sharePopover() == nullptr; }, 5s));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls().size(), 1);

    // A tap beside the bubble closes it, and the screen lets it go.
    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::shareRow);
    ASSERT_TRUE(vc->sharePopover());
    vc->sharePopover()->tapOutside();
    EXPECT_TRUE(runMainUntil([&] { return vc->sharePopover() == nullptr; }, 5s));
}

// A clip.mp4 already in Videos makes the saved copy clip(1).mp4. The existing file keeps its
// contents, and a successful save presents nothing.
TEST_F(OptionsScreenTest, SavingCopiesTheVideoIntoTheVideosFolder) {
    auto model = record("clip.mp4", "sub");
    const std::string bytes = fileContents(model->filePathWithFileName());
    fs::create_directories(env.videosDir);
    std::ofstream(env.videosDir + "/clip.mp4") << "already there";
    auto vc = push(model);
    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::saveRow);
    EXPECT_EQ(overlayOutcome(), ProgressOverlay::State::success);
    EXPECT_EQ(fileContents(env.videosDir + "/clip(1).mp4"), bytes);
    EXPECT_EQ(fileContents(env.videosDir + "/clip.mp4"), "already there");
    EXPECT_FALSE(vc->presentedViewController());
}

TEST_F(OptionsScreenTest, SavingCreatesTheVideosFolderWhenItIsMissing) {
    // TearDown removed the folder, so a test starts without it, and a successful save must create
    // it.
    ASSERT_FALSE(fs::exists(env.videosDir));
    auto model = record("clip.mp4");
    auto vc = push(model);
    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::saveRow);
    EXPECT_EQ(overlayOutcome(), ProgressOverlay::State::success);
    EXPECT_EQ(fileContents(env.videosDir + "/clip.mp4"), fileContents(model->filePathWithFileName()));
}

TEST_F(OptionsScreenTest, AFailedSaveShowsTheErrorInTheOverlay) {
    fs::create_directories(env.videosDir);
    auto model = record("clip.mp4");
    auto vc = push(model);
    // The source is deleted after the screen opened. The overlay's status must be the POSIX
    // description for ENOENT, and no partial file may be left in Videos.
    fs::remove(model->filePathWithFileName());
    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::saveRow);
    EXPECT_EQ(overlayOutcome(), ProgressOverlay::State::error);
    EXPECT_EQ(ProgressOverlay::status(), platform::Error::posix(ENOENT).description);
    EXPECT_TRUE(fs::is_empty(env.videosDir));
}

// Without access the alert shows at every tap; its second button opens the place where the
// user folders are set, with the desktop's opener.
TEST_F(OptionsScreenTest, WithoutAccessTheAccessAlertShowsEveryTime) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    // The three cases are an immutable folder, a symlink to a target that does not exist, and an
    // immutable parent, so the folder cannot be created.
    const Case cases[] = {
        {"an immutable Videos folder",
         [&] {
             fs::create_directories(env.videosDir);
             makeImmutable(env.videosDir);
         }},
        {"a Videos folder that is a dangling link", [&] { fs::create_symlink(env.root + "/nowhere", env.videosDir); }},
        {"a folder that cannot be created", [&] { makeImmutable(fs::path(env.videosDir).parent_path().string()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case: the flags first, since remove_all fails on an immutable path,
        // then the folder, then the recorded launches.
        for (const auto& p : immutable) testsupport::setImmutable(p, false);
        immutable.clear();
        fs::remove_all(env.videosDir);
        env.clearCalls();
        c.prepare();
        auto vc = push(record("clip.mp4"));
        // Two taps on the same screen. The first answers the alert with cancel at index 0, the
        // second with the settings button at index 1. The alert must come back both times.
        for (int attempt = 0; attempt < 2; ++attempt) {
            tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::saveRow);
            auto alert = presented<AlertController>(*vc);
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->alertTitle(), "يتطلب توثيق");
            EXPECT_EQ(alert->message(), "يجب اعطاء صلاحيات الدخول للصور");
            ASSERT_EQ(alert->actions().size(), 2u);
            EXPECT_EQ(alert->actions()[0]->title(), "الغاء");
            EXPECT_EQ(alert->actions()[0]->style(), platform::ui::AlertActionStyle::cancel);
            EXPECT_EQ(alert->actions()[1]->title(), "اعدادت");
            ASSERT_TRUE(alert->tapActionAtIndex(attempt == 0 ? 0 : 1));
            EXPECT_FALSE(vc->presentedViewController());
        }
        ASSERT_TRUE(env.waitForCalls(1));
        const auto calls = env.calls();
        // Only the settings button opened anything: the desktop opener, with the file URL of the
        // user-dirs file from SetUp.
        ASSERT_EQ(calls.size(), 1u);  // only the second button opened anything
        EXPECT_EQ(calls[0], (std::vector<std::string>{
                                "xdg-open", platform::URL::fileURLWithPath(env.userDirsFile).absoluteString()}));
        // The save must not have followed the dangling link into a new folder, nor written the
        // clip.
        EXPECT_FALSE(fs::exists(env.root + "/nowhere"));
        EXPECT_FALSE(fs::exists(env.videosDir + "/clip.mp4"));
        nav->popViewControllerAnimated(false);
    }
}

TEST_F(OptionsScreenTest, ATapOutsideTheActionRowsOnlyDeselects) {
    fs::create_directories(env.videosDir);
    auto vc = push(record("clip.mp4"));
    // Row 0 of section 0 is expected to start no action. The 300 ms wait lets any queued work run
    // before checking that no presentation, open-in controller, overlay, saved file or launch
    // appeared.
    tap(*vc, 0, 0);
    runMainUntil([] { return false; }, 300ms);
    EXPECT_FALSE(vc->presentedViewController());
    EXPECT_FALSE(vc->controller());
    EXPECT_FALSE(ProgressOverlay::isVisible());
    EXPECT_TRUE(fs::is_empty(env.videosDir));
    EXPECT_TRUE(env.calls().empty());
}

TEST_F(OptionsScreenTest, TheDetailButtonOfAVideoRowOpensTheScreen) {
    record("clip.mp4");
    record("notes.txt", "", "text");
    // The browser list reads Documents on its own. The wait for two entries covers that loading,
    // and the video's row is searched for because the list's order is not assumed.
    auto list = storyboard->instantiate<browser::KTDownloadedViewController>(
        browser::KTDownloadedViewController::kSceneIdentifier);
    ASSERT_TRUE(list);
    nav->pushViewController(list, false);
    ASSERT_TRUE(runMainUntil([&] { return list->filesArray.size() == 2; }, 10s));
    int videoRow = -1;
    for (int i = 0; i < 2; ++i)
        if (list->filesArray[i]->fileName() == "clip.mp4") videoRow = i;
    ASSERT_GE(videoRow, 0);
    list->tblViewFiles->tapAccessoryAtIndexPath(IndexPath::forRow(videoRow, 0));
    std::shared_ptr<PlayWithTableViewController> options;
    ASSERT_TRUE(runMainUntil(
        [&] {
            return (options = std::dynamic_pointer_cast<PlayWithTableViewController>(nav->topViewController())) !=
                   nullptr;
        },
        5s));
    // The options screen must get the same model object the list holds, not a new model of the
    // same file.
    EXPECT_EQ(options->selectedFileModel(), list->filesArray[videoRow]);
    EXPECT_EQ(options->titleLabel->text(), "clip.mp4");
}

// The screen and what it presents, written to PNG files (PELLAMO_SCREENSHOT_DIR, else the test's
// home folder) for a look by eye.
TEST_F(OptionsScreenTest, ScreensAreWrittenToPng) {
    const char* dir = std::getenv("PELLAMO_SCREENSHOT_DIR");
    // The directory comes from PELLAMO_SCREENSHOT_DIR when set, otherwise from PELLAMO_HOME.
    const fs::path shots = dir ? dir : std::getenv("PELLAMO_HOME");
    fs::create_directories(shots);
    auto shoot = [&](const std::string& name) {
        // The 200 ms poll lets layout and painting settle before the window is grabbed.
        runMainUntil([] { return false; }, 200ms);
        EXPECT_TRUE(platform::ui::testkit::grabToPng(&window, (shots / name).string()));
    };
    // Phone size for the first shots. Each presented thing is closed before the next tap, so every
    // shot shows one thing.
    window.resize(platform::ui::Window::kPhoneWidth, platform::ui::Window::kPhoneHeight);
    auto vc = push(record("رحلة الصيف إلى البحر - الجزء الأول.mp4", "sub"));
    shoot("options-screen.png");

    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::openInRow);
    auto menu = waitForOpenInMenu(*vc);
    ASSERT_TRUE(menu);
    shoot("options-open-in-menu.png");
    menu->tapAction("الغاء");

    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::shareRow);
    auto sheet = presented<ActivityViewController>(*vc);
    ASSERT_TRUE(sheet);
    shoot("options-share-sheet.png");
    sheet->cancel();

    // A dangling symlink as the Videos folder brings up the access alert, as in the access test.
    // The link is removed afterwards so the later steps can save normally.
    fs::create_symlink(env.root + "/nowhere", env.videosDir);
    tap(*vc, PlayWithTableViewController::kActionSection, PlayWithTableViewController::saveRow);
    auto alert = presented<AlertController>(*vc);
    ASSERT_TRUE(alert);
    shoot("options-access-alert.png");
    alert->tapAction("الغاء");
    fs::remove(env.videosDir);

    // A second screen, pushed on top, for a .webm file, which no application takes. It gives the
    // no-application alert.
    auto noApp = push(record("clip.webm"));
    tap(*noApp, PlayWithTableViewController::kActionSection, PlayWithTableViewController::openInRow);
    ASSERT_TRUE(presented<AlertController>(*noApp, 20s));
    shoot("options-no-application-alert.png");
    noApp->presentedViewController()->dismissViewControllerAnimated(false);

    // The pad idiom and a larger window for the popover shot. The tap outside closes the popover
    // before TearDown runs.
    platform::ui::Application::sharedApplication().setUserInterfaceIdiom(platform::ui::UserInterfaceIdiom::pad);
    window.resize(820, 1000);
    tap(*noApp, PlayWithTableViewController::kActionSection, PlayWithTableViewController::shareRow);
    ASSERT_TRUE(noApp->sharePopover());
    shoot("options-share-popover-pad.png");
    noApp->sharePopover()->tapOutside();
}
