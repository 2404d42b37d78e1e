// Links handed over through the URL scheme reach the application's own downloads list, which asks
// whether to watch or to download them: through the application delegate's entry, and from a
// second `pellamo` process that hands its URL to this one, which listens as the running instance.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_delegate.h"
#include "app/application_main.h"
#include "app/main_storyboard.h"
#include "app/single_instance.h"
#include "downloads/screens/kt_download_manager_view_controller.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/media/player.h"
#include "platform/net/url_session.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "player/landscape_player.h"
#include "player/media_fixture.h"
#include "player/orvo_player_view_controller.h"
#include "support/hand_over.h"
#include "support/http_server.h"

using namespace std::chrono_literals;

namespace {

using platform::ui::testkit::runMainQueueUntil;

// Fixture for links arriving from outside: the real main storyboard in a key window, a fresh
// AppDelegate on the shared application, and the downloads list found in the first tab's
// navigation stack. Tests watch the tab bar's presented controller, because both the question and
// the players are presented there.
class HandOff : public ::testing::Test {
protected:
    void SetUp() override {
        // Called before any screen is built, so every session the list's download manager makes in
        // this test comes from the factory set here.
        platform::net::URLSession::setFactory({});
        playertest::useNullOutputs();
        platform::ui::setAnimationsEnabled(false);
        storyboard = app::makeMainStoryboard();
        window = std::make_unique<platform::ui::Window>();
        window->setRootViewController(storyboard->instantiateInitialViewController());
        window->makeKeyAndVisible();
        // The delegate gets the window before it is installed, so it has one from the first call
        // the application makes to it.
        delegate->window = window.get();
        application.setDelegate(delegate);
        // The list is reached through a fixed layout: tab bar, then the first tab's navigation
        // controller, then its root. If that layout changes, a cast gives null and the assertion
        // below stops the test.
        tabs = std::dynamic_pointer_cast<platform::ui::TabBarController>(window->rootViewController());
        auto nav = std::dynamic_pointer_cast<platform::ui::NavigationController>(tabs->viewControllers().front());
        list = std::dynamic_pointer_cast<KTDownloadManagerViewController>(nav->viewControllers().front());
        // A fatal failure in SetUp makes gtest skip the test body. TearDown still runs.
        ASSERT_TRUE(list);
    }
    // Leftover questions or players are dismissed, and the delegate is cleared from the
    // application, which is a process-wide singleton. Without this, the next test's application
    // would still point at a delegate whose window is gone.
    void TearDown() override {
        if (tabs->presentedViewController()) tabs->dismissViewControllerAnimated(false);
        application.setDelegate(nullptr);
        window.reset();
    }

    // Pumps the main queue for up to 15 s until the tab bar presents an AlertController. Any other
    // presented controller, such as the add sheet, keeps it waiting. On timeout it returns null,
    // so each caller asserts on the result. The title check marks the alert as the
    // watch-or-download question.
    std::shared_ptr<platform::ui::AlertController> waitForQuestion() {
        std::shared_ptr<platform::ui::AlertController> alert;
        runMainQueueUntil(
            [&] {
                alert = std::dynamic_pointer_cast<platform::ui::AlertController>(tabs->presentedViewController());
                return alert != nullptr;
            },
            15s);
        if (alert) {
            EXPECT_EQ(alert->alertTitle(), "اختيار :");
        }
        return alert;
    }
    // True once the file under Documents exists and its SHA-256 equals the hash of the server's
    // pattern for this seed and size. A file that is still partly written fails the hash and is
    // polled again, for up to 30 s.
    bool delivered(const std::string& name, std::int64_t size, int seed) {
        const std::string path = KTUtility::baseFilePath() + "/" + name;
        return runMainQueueUntil(
            [&] {
                return std::filesystem::exists(path) &&
                       testsupport::sha256OfFile(path) == testsupport::patternSha256(seed, size);
            },
            30s);
    }
    // A file name with letters a link cannot hold as they stand.
    struct NamedFile {
        std::string name;     // as the user wrote it
        std::string encoded;  // as the request carries it
    };
    // The name a file is set under on the test server for a request that carries `encoded`: the
    // server keeps a file under its name as requested (escapes as they stand), and decodes the
    // name it is set under once.
    static std::string stateNameOf(const std::string& encoded) {
        // Doubles every escape, so "my%20clip.mp4" becomes "my%2520clip.mp4". Decoded once, that
        // gives back "my%20clip.mp4", the name the server looks up for the request.
        std::string name;
        for (char ch : encoded) name += ch == '%' ? std::string("%25") : std::string(1, ch);
        return name;
    }
    static bool playing(const std::shared_ptr<platform::media::Player>& p) {
        // A null player returns false at once. Otherwise the player must show a positive rate and
        // more than 0.2 s of progress within 20 s, which proves frames are actually advancing.
        return p && runMainQueueUntil([&] { return p->rate() > 0 && p->currentTime().seconds() > 0.2; }, 20s);
    }

    // Each test gets its own server, so the names set by one test never reach another.
    testsupport::HttpServer server;
    // A reference to the single application object of the process. SetUp and TearDown swap its
    // delegate on every test.
    app::Application& application = app::Application::sharedApplication();
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
    std::shared_ptr<platform::ui::Storyboard> storyboard;
    std::unique_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::TabBarController> tabs;
    std::shared_ptr<KTDownloadManagerViewController> list;
};

// The link travels whole after the scheme and a route segment. openURL must accept it and raise
// the question, and the download action must produce the 700000-byte pattern for seed 11 under the
// link's last path component.
TEST_F(HandOff, TheURLSchemeEntryAsksAndDownloads) {
    server.set("entry.bin", "size=700000&seed=11");
    const std::string link = server.url("/file/entry.bin");
    EXPECT_TRUE(delegate->openURL(application, "kestrova0://TQ/" + link, "", {}));
    auto alert = waitForQuestion();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->tapAction("تحميل"));
    EXPECT_TRUE(delivered("entry.bin", 700000, 11));
}

TEST_F(HandOff, TheURLSchemeEntryAsksAndPlaysInTheSystemPlayer) {
    const std::string clip = playertest::shortVideo(3.0);
    ASSERT_FALSE(clip.empty());
    server.set("clip.mp4", "path=" + clip);
    // Player type 2 is a saved setting. The cast below shows it selects LandscapePlayer.
    Utility::saveDefaultPlayerTypeWithPlayerType(2);
    // The text after "?/" supplies the title, "Episode3" without its extension. The server still
    // serves clip.mp4.
    const std::string link = server.url("/file/clip.mp4?/Episode3.mp4");
    EXPECT_TRUE(delegate->openURL(application, "kestrova0://TW/" + link, "", {}));
    auto alert = waitForQuestion();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->tapAction("مشاهدة"));
    auto screen = std::dynamic_pointer_cast<player::LandscapePlayer>(tabs->presentedViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->videoTitle(), "Episode3");
    EXPECT_TRUE(playing(screen->player()));
}

// Each case sends the link as written, with a space or Arabic letters, and checks that the
// repaired URL still reaches the test server.
TEST_F(HandOff, ALinkWithASpaceOrArabicLettersIsWatchedFromItsOwnHost) {
    const std::string clip = playertest::shortVideo(3.0);
    ASSERT_FALSE(clip.empty());
    Utility::saveDefaultPlayerTypeWithPlayerType(2);
    // The title after "?/" is shown as written, not as the repaired link escapes it.
    struct Case {
        std::string name, encoded, title;
    };
    const Case cases[] = {
        {"my clip.mp4", "my%20clip.mp4", ""},
        {"حلقة.mp4", "%D8%AD%D9%84%D9%82%D8%A9.mp4", ""},
        {"my clip.mp4?/My Movie.mp4", "my%20clip.mp4?/My%20Movie.mp4", "My Movie"},
        {"حلقة.mp4?/حلقة ١.mkv", "%D8%AD%D9%84%D9%82%D8%A9.mp4?/%D8%AD%D9%84%D9%82%D8%A9%20%D9%A1.mkv", "حلقة ١"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is set under the escaped path alone, cut at '?', because the server names a
        // file by its path. For the third case this is stateNameOf("my%20clip.mp4"), that is
        // "my%2520clip.mp4".
        server.set(stateNameOf(c.encoded.substr(0, c.encoded.find('?'))), "path=" + clip);
        EXPECT_TRUE(delegate->openURL(application, "kestrova0://TW/" + server.url("/file/" + c.name), "", {}));
        auto alert = waitForQuestion();
        ASSERT_TRUE(alert);
        ASSERT_TRUE(alert->tapAction("مشاهدة"));
        auto screen = std::dynamic_pointer_cast<player::LandscapePlayer>(tabs->presentedViewController());
        ASSERT_TRUE(screen);
        ASSERT_TRUE(screen->nowPlayingUrl());
        // The played URL must equal the server URL with the encoded text. This shows the repair
        // escapes only the letters a URL cannot hold and keeps the host, port and path.
        EXPECT_EQ(screen->nowPlayingUrl()->absoluteString(), server.url("/file/" + c.encoded));
        EXPECT_EQ(screen->videoTitle(), c.title);
        EXPECT_TRUE(playing(screen->player()));
        // Each case dismisses its player and waits until nothing is presented. Otherwise the next
        // waitForQuestion would keep seeing this player instead of a new alert.
        tabs->dismissViewControllerAnimated(false);
        ASSERT_TRUE(runMainQueueUntil([&] { return !tabs->presentedViewController(); }, 5s));
    }
}

// Adds a SingleInstance listener that passes each received message to app::openURL. A URL handed
// over by a second process then takes the same entry as the delegate's openURL.
class SecondProcess : public HandOff {
protected:
    void SetUp() override {
        HandOff::SetUp();
        instance = std::make_unique<app::SingleInstance>();
        // Listening starts only after the base SetUp has built the list, so a message can never
        // arrive before there is a screen to ask from.
        ASSERT_TRUE(instance->listen([this](const std::string& message) { app::openURL(application, message); }));
    }
    void TearDown() override {
        // The listener is closed before the base TearDown destroys the window, so no late message
        // reaches a list that is gone.
        instance->close();
        instance.reset();
        HandOff::TearDown();
    }
    // Runs `pellamo <url>`, which hands the URL to this process; its exit status.
    static int pellamo(const std::string& url) { return testsupport::handOverToThisProcess(url); }
    std::unique_ptr<app::SingleInstance> instance;
};

TEST_F(SecondProcess, HandsOverALinkThatIsDownloaded) {
    server.set("second.bin", "size=1500000&seed=12");
    // Exit status 0 means the second process handed the URL over. The question then appears in
    // this process, not in the second one.
    EXPECT_EQ(pellamo("kestrova0://TQ/" + server.url("/file/second.bin")), 0);
    auto alert = waitForQuestion();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->tapAction("تحميل"));
    EXPECT_TRUE(delivered("second.bin", 1500000, 12));
}

TEST_F(SecondProcess, LinksHandedOverOneAfterAnotherAreEachAskedInTurn) {
    // Five hand-offs while the first question is still up: none is lost, each question comes once
    // the one before has been answered, in the order the links came.
    constexpr int kLinks = 5;
    std::vector<std::string> names;
    for (int i = 0; i < kLinks; ++i) {
        names.push_back("turn" + std::to_string(i) + ".bin");
        server.set(names.back(), "size=40000&seed=" + std::to_string(40 + i));
        // All five hand-offs are made before any question is answered, so four of them must wait
        // in a queue behind the first.
        ASSERT_EQ(pellamo("kestrova0://TQ/" + server.url("/file/" + names.back())), 0);
    }
    std::shared_ptr<platform::ui::AlertController> previous;
    for (int i = 0; i < kLinks; ++i) {
        SCOPED_TRACE(names[i]);
        auto alert = waitForQuestion();
        ASSERT_TRUE(alert);
        // Each answer must bring up a new alert object rather than reuse the one just answered.
        EXPECT_NE(alert, previous);
        ASSERT_TRUE(alert->tapAction("تحميل"));
        // The newest row is checked right after each tap. This proves the questions come in the
        // order the links were handed over.
        EXPECT_EQ(list->downloadManager()->downloadingArray().back()->fileName, names[i]);
        previous = alert;
    }
    for (int i = 0; i < kLinks; ++i) EXPECT_TRUE(delivered(names[i], 40000, 40 + i)) << names[i];
    // The predicate never holds, so this simply runs queued main-queue work for 300 ms. Any sixth
    // question would have been presented by then.
    runMainQueueUntil([&] { return false; }, 300ms);
    EXPECT_FALSE(tabs->presentedViewController()) << "no sixth question";
}

TEST_F(SecondProcess, ALinkHandedOverWhileTheAddSheetIsOpenIsAskedAfterCancel) {
    server.set("later.bin", "size=50000&seed=13");
    // The add sheet is presented first, so the handed-over link arrives while something else
    // already holds the tab bar.
    list->presentAddDownload();
    auto sheet = std::dynamic_pointer_cast<platform::ui::NavigationController>(tabs->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(pellamo("kestrova0://TQ/" + server.url("/file/later.bin")), 0);
    // Gives the hand-off 300 ms to be processed while the sheet is open.
    runMainQueueUntil([&] { return false; }, 300ms);
    EXPECT_EQ(tabs->presentedViewController(), sheet) << "the sheet stays in front of the question";
    // Taps the sheet's left bar button, which the test expects to be its cancel. Only after that
    // may the pending question show.
    sheet->viewControllers().front()->navigationItem().leftBarButtonItem()->tap();
    auto alert = waitForQuestion();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->tapAction("تحميل"));
    EXPECT_TRUE(delivered("later.bin", 50000, 13));
}

TEST_F(SecondProcess, LinksWithASpaceOrArabicLettersAreDownloadedUnderTheirNames) {
    const NamedFile cases[] = {
        {"a b.pdf", "a%20b.pdf"},
        {"تقرير_سنوي.pdf", "%D8%AA%D9%82%D8%B1%D9%8A%D8%B1_%D8%B3%D9%86%D9%88%D9%8A.pdf"},
    };
    int seed = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed is pre-incremented, so the cases use 51 and 52. delivered() below reads the
        // same value back.
        server.set(stateNameOf(c.encoded), "size=120000&seed=" + std::to_string(++seed));
        ASSERT_EQ(pellamo("kestrova0://TQ/" + server.url("/file/" + c.name)), 0);
        auto alert = waitForQuestion();
        ASSERT_TRUE(alert);
        ASSERT_TRUE(alert->tapAction("تحميل"));
        // The file must land under the name as the user wrote it, with spaces or Arabic letters,
        // not under its percent-encoded form.
        EXPECT_TRUE(delivered(c.name, 120000, seed));
    }
    // A hand-off that no repair makes a link says so.
    platform::ui::ProgressOverlay::dismiss();
    // Even text that cannot become a link is handed over with exit status 0 and still gets the
    // question. It is refused only after the download action is chosen.
    ASSERT_EQ(pellamo("kestrova0://TQ/not a link"), 0);
    auto alert = waitForQuestion();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->tapAction("تحميل"));
    EXPECT_EQ(platform::ui::ProgressOverlay::status(), "الرابط خطأ");
    // An empty array also shows the two delivered downloads have already left the list of active
    // downloads.
    EXPECT_TRUE(list->downloadManager()->downloadingArray().empty());
}

TEST_F(SecondProcess, HandsOverALinkThatIsWatched) {
    const std::string clip = playertest::shortVideo(3.0);
    ASSERT_FALSE(clip.empty());
    server.set("clip.mp4", "path=" + clip);
    // Player type 1 selects the in-app OrvoPlayerViewController, as the cast below checks.
    Utility::saveDefaultPlayerTypeWithPlayerType(1);
    const std::string link = server.url("/file/clip.mp4?/Episode4.mp4");
    EXPECT_EQ(pellamo("kestrova0://TW/" + link), 0);
    auto alert = waitForQuestion();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->tapAction("مشاهدة"));
    auto screen = std::dynamic_pointer_cast<player::OrvoPlayerViewController>(tabs->presentedViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->videoTitle(), "Episode4");
    // The in-app player is given the whole link, including its "?/Episode4.mp4" tail.
    EXPECT_EQ(screen->nowPlayingUrl()->absoluteString(), link);
    EXPECT_TRUE(playing(screen->playerView->player()));
}

}  // namespace
