// The two player screens in a window, headless: resume, saves on pause and on ticks,
// the end of the item, Done with and without an interstitial, content mode,
// orientation and what each screen undoes when it goes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <QPointer>
#include <QPushButton>

#include <fstream>

#include "foundation/ext_attr_helper.h"
#include "platform/ads/interstitial.h"
#include "platform/dispatch/dispatch.h"
#include "platform/store/app_config.h"
#include "platform/store/user_defaults.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/window.h"
#include "player/interstitial_presenter.h"
#include "player/landscape_player.h"
#include "player/media_fixture.h"
#include "player/orvo_player_view_controller.h"
#include "player/saved_duration_info.h"
#include "support/http_server.h"

using namespace std::chrono_literals;
using platform::MediaTime;
using platform::URL;
using platform::dispatch::runMainUntil;
using platform::media::Player;
using platform::media::PlayerItem;
using platform::media::VideoGravity;
using platform::media::VideoPlayerItem;
using platform::ui::Device;
using player::LandscapePlayer;
using player::OrvoPlayerViewController;

namespace {

// Linear search of the decoded list for an exact title match; nullopt when the title is absent or
// the stored data does not decode.
std::optional<MediaTime> listed(const std::string& title) {
    for (const auto& e : player::SavedDurations::read())
        if (e->key() == title) return e->value();
    return std::nullopt;
}

// Reads the file's extended attribute through the shared helper; nullopt when nothing is saved.
std::optional<MediaTime> attribute(const URL& url) { return ExtAttrHelper::shared().getSavedPlaybackTimeWithUrl(url); }

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        playertest::useNullOutputs();
        // A fresh local HTTP server for each test serves the clip so that it can be played as a
        // stream.
        serverPtr = std::make_unique<testsupport::HttpServer>();
        // Animations are off so that a present or dismiss is finished when the next check runs,
        // for example right after Done. The release test turns them on for some of its cases.
        platform::ui::setAnimationsEnabled(false);
        // A two-second generated clip; an empty path means generation failed, and every test here
        // depends on it.
        clip = playertest::shortVideo(2.0);
        ASSERT_FALSE(clip.empty());
        // A file of the Documents tree of its own, so that attributes start empty.
        local = std::string(std::getenv("PELLAMO_HOME")) + "/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".mp4";
        // Copies the clip into a file named after the current test, so an attribute saved by one
        // test is never seen by another.
        std::ifstream in(clip, std::ios::binary);
        std::ofstream(local, std::ios::binary) << in.rdbuf();
        // Each screen is presented over this root controller in a visible key window; TearDown
        // dismisses whatever is still presented.
        root = std::make_shared<platform::ui::ViewController>();
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        storyboard = platform::ui::Storyboard::create();
        // Registers the player scenes so that instantiate can build the in-app player by its scene
        // identifier.
        player::registerPlayerScenes(*storyboard);
        // Registers the clip under the name clip.mp4, which streamURL requests as /file/clip.mp4.
        server().set("clip.mp4", "path=" + clip);
    }
    // Resets the interstitial hook so a lambda that captures test locals cannot outlive the test.
    // It also dismisses a screen left open when an assertion ended the test early.
    void TearDown() override {
        player::setInterstitialPresenter({});
        if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
    }

    testsupport::HttpServer& server() const { return *serverPtr; }
    URL localURL() const { return URL::fileURLWithPath(local); }
    // extra is appended to the path; for example "?/" plus the host puts the streaming host's text
    // into the stream URL.
    URL streamURL(const std::string& extra = "") const {
        return *URL::fromString(server().url("/file/clip.mp4" + extra));
    }

    // Opens the in-app player as the file browser does (fields before the view) or as the
    // downloads list does (view before the fields).
    std::shared_ptr<OrvoPlayerViewController> openOrvo(const URL& url, bool isLocal, const std::string& title) {
        auto vc = storyboard->instantiate<OrvoPlayerViewController>(OrvoPlayerViewController::kSceneIdentifier);
        EXPECT_TRUE(vc);
        // For streams the view is already loaded when the fields are set, so the later
        // loadViewIfNeeded covers only the local ordering.
        if (!isLocal) vc->loadViewIfNeeded();
        vc->setNowPlayingUrl(url);
        vc->setIsLocalFile(isLocal);
        vc->setVideoTitle(title);
        vc->loadViewIfNeeded();
        // The item is handed to the screen before presentation; resume and the save hooks are then
        // the screen's own work.
        vc->playItemWithItem(VideoPlayerItem::itemWithURL(url));
        root->presentViewController(vc, true);
        return vc;
    }

    // Sets the fields and the player first, presents the screen, then starts playback directly on
    // the player.
    std::shared_ptr<LandscapePlayer> openLandscape(const URL& url, bool isLocal, const std::string& title) {
        auto vc = std::make_shared<LandscapePlayer>();
        vc->setVideoTitle(title);
        vc->setIsLocalFile(isLocal);
        vc->setNowPlayingUrl(url);
        vc->setPlayer(Player::playerWithURL(url));
        root->presentViewController(vc, true);
        vc->player()->play();
        return vc;
    }

    // Waits for the end of an item, then a moment more for what follows it.
    static bool playedToEnd() {
        bool ended = false;
        auto& center = platform::NotificationCenter::defaultCenter();
        auto token = center.addObserver(platform::media::kPlayerItemDidPlayToEndTimeNotification,
                                        [&](const platform::Notification&) { ended = true; });
        const bool reached = runMainUntil([&] { return ended; }, 10s);
        center.removeObserver(token);
        // The predicate is always false, so this simply pumps the main queue for the full 300 ms.
        // That lets end-of-item handlers finish their clearing and seeking before the caller
        // checks.
        runMainUntil([] { return false; }, 300ms);
        return reached;
    }

    // True once the current item is ready to play and has a numeric duration, within 10 s. It
    // dereferences currentItem, so it needs a player that has an item.
    static bool loaded(const std::shared_ptr<Player>& p) {
        return runMainUntil(
            [&] {
                return p->currentItem()->status() == PlayerItem::Status::readyToPlay &&
                       p->currentItem()->duration().isNumeric();
            },
            10s);
    }

    std::string clip, local;
    std::unique_ptr<testsupport::HttpServer> serverPtr;
    platform::ui::Window window;
    std::shared_ptr<platform::ui::ViewController> root;
    std::shared_ptr<platform::ui::Storyboard> storyboard;
};

TEST_F(ScreensTest, OrvoResumesAtTheSavedPosition) {
    // The file's attribute holds 1.2 s and the list holds 0.7 s under "Stream". The third case
    // uses the same stream URL under the title "Other" and starts at 0, which shows streams resume
    // by title.
    ExtAttrHelper::shared().savePlaybackTimeWithTimeValue(MediaTime::make(1200, 1000), localURL());
    player::savePlaybackPosition(MediaTime::make(700, 1000), {streamURL(), false, "Stream"});
    struct Case {
        const char* what;
        URL url;
        bool isLocal;
        std::string title;
        double expected;
    };
    const Case cases[] = {
        {"local file from its attribute", localURL(), true, "Stream", 1.2},
        {"stream from the list", streamURL(), false, "Stream", 0.7},
        {"stream without a saved title", streamURL(), false, "Other", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto vc = openOrvo(c.url, c.isLocal, c.title);
        auto p = vc->playerView->player();
        // Pausing at once leaves the player at the point the screen chose on opening. The 0.01
        // check shows currentTime reports that point even before the item has loaded.
        p->pause();
        EXPECT_NEAR(p->currentTime().seconds(), c.expected, 0.01);
        ASSERT_TRUE(loaded(p));
        // After loading, the player must settle within 0.1 s of the resume point and stay there.
        ASSERT_TRUE(runMainUntil([&] { return std::abs(p->currentTime().seconds() - c.expected) < 0.1; }, 5s));
        // The title label shows exactly the title given to the screen, including one that has no
        // entry in the list.
        EXPECT_EQ(vc->titleLabel->text(), c.title);
        root->dismissViewControllerAnimated(false);
    }
}

TEST_F(ScreensTest, OrvoSavesAtEveryPause) {
    struct Case {
        const char* what;
        bool isLocal;
        std::string title;
    };
    const Case cases[] = {
        {"local file", true, "x"}, {"stream with a title", false, "Clip"}, {"untitled stream", false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const URL url = c.isLocal ? localURL() : streamURL();
        auto vc = openOrvo(url, c.isLocal, c.title);
        auto p = vc->playerView->player();
        // Waits past 0.5 s so that a real save can be told apart from zero.
        ASSERT_TRUE(runMainUntil([&] { return p->currentTime().seconds() > 0.5; }, 5s));
        // Clicking the control goes through the screen's own pause handling rather than calling
        // pause on the player.
        vc->controls->playPauseButton()->click();  // as the user would
        ASSERT_TRUE(runMainUntil([&] { return p->rate() == 0; }, 5s));
        // Pumps the main queue briefly so that a save triggered by the pause has run.
        runMainUntil([] { return false; }, 100ms);
        const auto saved = c.isLocal ? attribute(url) : listed(c.title);
        // Nothing may be stored under an empty title, so the list still holds only the entry from
        // the titled case earlier in this loop.
        if (c.title.empty() && !c.isLocal) {
            EXPECT_EQ(player::SavedDurations::read().size(), 1u);  // only the titled stream's entry
            EXPECT_FALSE(saved);
        } else {
            ASSERT_TRUE(saved);
            EXPECT_GT(saved->seconds(), 0.4);
            // The saved time matches the paused player's position within 50 ms.
            EXPECT_NEAR(saved->seconds(), p->currentTime().seconds(), 0.05);
        }
        if (c.isLocal) {
            EXPECT_FALSE(listed(c.title));  // a local pause never writes the list
        }
        root->dismissViewControllerAnimated(false);
    }
}

// A pause is saved even when nothing of the screen is left to hear a later report: Done
// closes and releases the screen at once, and a pause right after opening comes before
// playback has started at all.
TEST_F(ScreensTest, OrvoSavesThePauseOfDoneAndOfTheVeryStart) {
    struct Case {
        const char* what;
        bool isLocal;
        std::string title;
        bool playFirst;  // pause after some playback, else at once
        bool viaDone;    // else the controls' pause button, with the screen kept open
    };
    const Case cases[] = {
        {"Done on a local file, screen released", true, "x", true, true},
        {"Done on a titled stream, screen released", false, "Done stream", true, true},
        {"pause at the very start of a titled stream", false, "Early", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const URL url = c.isLocal ? localURL() : streamURL();
        auto vc = openOrvo(url, c.isLocal, c.title);
        auto p = vc->playerView->player();
        // With no playback first, the saved position is expected at 0.
        double expected = 0.0;
        if (c.playFirst) {
            ASSERT_TRUE(runMainUntil([&] { return p->currentTime().seconds() > 0.5; }, 5s));
            expected = p->currentTime().seconds();
        }
        if (c.viaDone) {
            // Done is called with a null sender; with animations off the screen is already
            // dismissed when the next check runs.
            vc->doneButtonTappedWithSender(nullptr);
            EXPECT_EQ(root->presentedViewController(), nullptr);
            // Drops the test's own references, so the screen and its player can be freed while the
            // save still has to land.
            vc.reset();
            p.reset();
        } else {
            vc->controls->playPauseButton()->click();
        }
        // Gives any save that runs in a later turn of the main queue 300 ms to do so.
        runMainUntil([] { return false; }, 300ms);
        const auto saved = c.isLocal ? attribute(url) : listed(c.title);
        EXPECT_TRUE(saved);
        if (saved) {
            EXPECT_NEAR(saved->seconds(), expected, 0.1);
        }
        // Only the pause-button case still holds the screen; its player must have stopped.
        if (vc) {
            EXPECT_EQ(vc->playerView->player()->rate(), 0.0f);
            root->dismissViewControllerAnimated(false);
        }
    }
}

TEST_F(ScreensTest, OrvoEndOfItemClearsAndRestsAtZero) {
    // A saved 1.5 s in the 2 s clip means playback resumes near the end and reaches it well inside
    // the timeout.
    ExtAttrHelper::shared().savePlaybackTimeWithTimeValue(MediaTime::make(1500, 1000), localURL());
    auto vc = openOrvo(localURL(), true, "Clip");
    auto p = vc->playerView->player();
    bool ended = false;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        platform::media::kPlayerItemDidPlayToEndTimeNotification, [&](const platform::Notification&) { ended = true; });
    ASSERT_TRUE(runMainUntil([&] { return ended; }, 10s));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // After the end the screen seeks back to zero; the wait allows that seek to take effect.
    ASSERT_TRUE(runMainUntil([&] { return p->currentTime().seconds() < 0.05; }, 5s));
    runMainUntil([] { return false; }, 300ms);
    EXPECT_EQ(p->rate(), 0.0f);
    EXPECT_LT(p->currentTime().seconds(), 0.05);
    EXPECT_FALSE(attribute(localURL()));  // cleared, and not saved again by the pause
    // Reaching the end leaves the screen presented.
    EXPECT_EQ(root->presentedViewController(), vc);
}

TEST_F(ScreensTest, OrvoDoneShowsAReadyInterstitialOnlyForTheStreamingHost) {
    // The interstitial is shown at Done only for streams whose URL contains this host's text; an
    // empty host would make the cases meaningless.
    const std::string host = platform::AppConfig::shared().streamingHost();
    ASSERT_FALSE(host.empty());
    // A local file whose path holds the host's text.
    const std::string hostNamedCopy = std::string(std::getenv("PELLAMO_HOME")) + "/" + host + ".mp4";
    // A local copy named after the host, so its file URL contains the host text; local files still
    // get no ad.
    std::filesystem::copy_file(clip, hostNamedCopy, std::filesystem::copy_options::overwrite_existing);
    int presented = 0;
    // Counts, then shows the ad for real.
    player::setInterstitialPresenter([&](platform::ads::Interstitial& ad, platform::ui::ViewController& over) {
        ++presented;
        ad.presentFromRootViewController(over);
    });
    struct Case {
        const char* what;
        bool isLocal;
        std::string link;      // appended to the stream path
        std::string creative;  // the ad server's answer
        bool adShown;
    };
    const Case cases[] = {
        {"host stream, ad ready", false, "?/" + host, "/creative/png", true},
        {"host stream, ad failed", false, "?/" + host, "/status/500", false},
        {"other stream, ad ready", false, "", "/creative/png", false},
        {"local file with host text", true, "", "/creative/png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        presented = 0;
        platform::ads::AdSettings settings = platform::ads::MobileAds::sharedInstance().settings();
        // Points the ad's creative request at the test server. The case names show that
        // /creative/png lets the ad become ready and /status/500 makes it fail.
        settings.creativeURL = server().url(c.creative);
        platform::ads::MobileAds::sharedInstance().setSettings(settings);
        const URL url = c.isLocal ? URL::fileURLWithPath(hostNamedCopy) : streamURL(c.link);
        auto vc = openOrvo(url, c.isLocal, "Clip");
        // Each stream gets an interstitial object, even one whose URL lacks the host; local files
        // get none. The host decides only whether the ad is shown at Done.
        EXPECT_EQ(vc->interstitial() != nullptr, !c.isLocal);
        if (auto ad = vc->interstitial()) {
            if (c.creative == "/creative/png") {
                ASSERT_TRUE(runMainUntil([&] { return ad->isReady(); }, 5s));
            } else {
                // The failing creative gets 300 ms, after which the ad must still not be ready.
                runMainUntil([] { return false; }, 300ms);
                EXPECT_FALSE(ad->isReady());
            }
        }
        auto p = vc->playerView->player();
        // Waits for playback to start, so that Done's pause shows up as a rate change to zero.
        ASSERT_TRUE(runMainUntil([&] { return p->rate() > 0; }, 5s));
        vc->doneButtonTappedWithSender(nullptr);
        // Done pauses playback in every case, whether or not an ad follows.
        EXPECT_TRUE(runMainUntil([&] { return p->rate() == 0; }, 5s));
        EXPECT_EQ(presented, c.adShown ? 1 : 0);
        // The screen stays presented only when the ad is shown over it; otherwise Done dismisses
        // it at once.
        EXPECT_EQ(root->presentedViewController() == vc, c.adShown);
        if (c.adShown) {
            // The screen stays under the ad until the user closes the ad, then closes too.
            ASSERT_TRUE(vc->interstitial()->presentedScreen());
            EXPECT_EQ(vc->presentedViewController(), vc->interstitial()->presentedScreen());
            // A short pump shows the screen does not close on its own while the ad is up; only the
            // ad's close button lets it go.
            runMainUntil([] { return false; }, 100ms);
            EXPECT_EQ(root->presentedViewController(), vc);
            vc->interstitial()->tapCloseButton();
            EXPECT_TRUE(runMainUntil([&] { return root->presentedViewController() == nullptr; }, 5s));
        }
    }
}

TEST_F(ScreensTest, OrvoContentModeTogglesGravityAndIcon) {
    auto vc = openOrvo(localURL(), true, "Clip");
    auto p = vc->playerView->player();
    ASSERT_TRUE(loaded(p));
    // The first tap switches to resize with the contract icon, and the second goes back to
    // resizeAspect with the expand icon.
    const std::pair<VideoGravity, const char*> expected[] = {{VideoGravity::resize, "icon_contract"},
                                                             {VideoGravity::resizeAspect, "icon_expand"}};
    for (const auto& [gravity, icon] : expected) {
        vc->toggleContentModeButton->tap();
        EXPECT_EQ(vc->playerView->playerLayer().videoGravity(), gravity);
        EXPECT_EQ(vc->toggleContentModeButton->image().name(), icon);
        // Gravity reaches the mpv core as keepaspect: "no" for resize and "yes" for resizeAspect.
        EXPECT_EQ(p->mpvProperty("keepaspect"), gravity == VideoGravity::resize ? "no" : "yes");
    }
}

TEST_F(ScreensTest, OrvoOrientationButtonAndRestoreOnDestruction) {
    // Pairs of the device orientation before opening and after one tap: 1 and 2 go to 3, while 3
    // and 4 go to 1.
    const std::pair<int, int> table[] = {{1, 3}, {2, 3}, {3, 1}, {4, 1}};
    for (const auto& [before, after] : table) {
        SCOPED_TRACE(before);
        Device::currentDevice().setOrientation(before);
        auto vc = openOrvo(localURL(), true, "Clip");
        // The screen records the orientation it was opened in.
        EXPECT_EQ(vc->currentOrientation(), before);
        vc->toggleOrientationButton->tap();
        EXPECT_EQ(Device::currentDevice().orientation(), after);
        // The status bar orientation must follow the device's.
        EXPECT_EQ(static_cast<int>(platform::ui::Application::sharedApplication().statusBarOrientation()), after);
        // A rotation after loading does not change what is restored.
        vc->toggleOrientationButton->tap();
        // Two more taps rotate it again, yet destruction must still restore the orientation
        // recorded at load.
        vc->toggleOrientationButton->tap();
        root->dismissViewControllerAnimated(false);
        vc.reset();  // destroyed: the orientation at load comes back
        EXPECT_EQ(Device::currentDevice().orientation(), before);
        EXPECT_EQ(static_cast<int>(platform::ui::Application::sharedApplication().statusBarOrientation()), before);
    }
}

TEST_F(ScreensTest, LandscapeResumesAndSavesOnlyTicksAboveZero) {
    player::savePlaybackPosition(MediaTime::make(500, 1000), {streamURL(), false, "Resumed"});
    struct Case {
        const char* what;
        bool isLocal;
        std::string title;
        double start;
    };
    const Case cases[] = {{"stream resumed from the list", false, "Resumed", 0.5},
                          {"local file from the start", true, "", 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const URL url = c.isLocal ? localURL() : streamURL();
        ::testing::internal::CaptureStdout();
        auto vc = openLandscape(url, c.isLocal, c.title);
        // The landscape screen asks for the home indicator to be hidden.
        EXPECT_TRUE(vc->prefersHomeIndicatorAutoHidden());
        auto p = vc->player();
        // Waits until at least 1.05 s past the start, so a tick at the next whole second has been
        // saved.
        ASSERT_TRUE(runMainUntil([&] { return p->currentTime().seconds() >= c.start + 1.05; }, 5s));
        p->pause();
        const std::string out = ::testing::internal::GetCapturedStdout();
        const auto saved = c.isLocal ? attribute(url) : listed(c.title);
        ASSERT_TRUE(saved);
        // For the stream resumed at 0.5 s the bound is floor(0.5) + 0.95 = 0.95 s; for the local
        // file starting at 0 it is also 0.95 s.
        EXPECT_GE(saved->seconds(), std::floor(c.start) + 0.95);  // the crossing of the next whole second
        EXPECT_NE(out.find("\"progress: "), std::string::npos) << out;
        // Playback is resumed so that Done has a playing player to pause.
        p->play();
        vc->doneButton()->tap();  // the screen's own Done pauses and closes it
        EXPECT_EQ(p->rate(), 0.0f);
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
}

TEST_F(ScreensTest, LandscapeTicksSaveOnlyAboveZero) {
    auto vc = std::make_shared<LandscapePlayer>();
    vc->setVideoTitle("Live");
    vc->setNowPlayingUrl(streamURL());
    vc->setPlayer(Player::playerWithURL(streamURL()));
    vc->loadViewIfNeeded();
    // The view is loaded but the item is not yet, so its duration is still indefinite.
    ASSERT_TRUE(vc->player()->currentItem()->duration().isIndefinite());
    struct Step {
        bool afterLoad;
        MediaTime tick;
        const char* line;
        bool saves;
    };
    // Each line is the tick over the 2 s duration: 1/2 = 0.5, 0.1/2 = 0.05, -1/2 = -0.5. Ticks of
    // zero or below are printed but not saved, and before loading the line shows nan with no save.
    const Step steps[] = {
        {false, MediaTime::make(3, 1), "\"progress: nan\"\n", false},  // duration still indefinite
        {true, MediaTime::make(0, 1), "\"progress: 0\"\n", false},
        {true, MediaTime::make(-1, 1), "\"progress: -0.5\"\n", false},
        {true, MediaTime::make(1, 1), "\"progress: 0.5\"\n", true},
        {true, MediaTime::make(1, 10), "\"progress: 0.05\"\n", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        if (step.afterLoad) {
            // Once the item has loaded, this returns at once for the remaining steps.
            ASSERT_TRUE(loaded(vc->player()));
        }
        // Snapshot taken so that a step which must not save is shown to leave the previous entry
        // as it was.
        const auto before = listed("Live");
        ::testing::internal::CaptureStdout();
        vc->periodicTimeObserved(step.tick);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), step.line);
        // A saving step stores the tick time exactly, with no rounding.
        EXPECT_EQ(listed("Live"), step.saves ? std::optional(step.tick) : before);
    }

    // An untitled stream never saves, yet its ticks are still written.
    auto untitled = std::make_shared<LandscapePlayer>();
    untitled->setNowPlayingUrl(streamURL());
    untitled->setPlayer(Player::playerWithURL(streamURL()));
    untitled->loadViewIfNeeded();
    ASSERT_TRUE(loaded(untitled->player()));
    // The raw stored data is snapshotted; the untitled screen's tick must leave it byte for byte
    // the same.
    const auto stored = platform::UserDefaults::standard().dataForKey(player::SavedDurations::kDefaultsKey);
    ::testing::internal::CaptureStdout();
    untitled->periodicTimeObserved(MediaTime::make(1, 1));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\"progress: 0.5\"\n");
    EXPECT_EQ(platform::UserDefaults::standard().dataForKey(player::SavedDurations::kDefaultsKey), stored);
}

TEST_F(ScreensTest, LandscapeEndOfItemClearsAndRestsAtTheEnd) {
    // 1.5 s is saved, so the 2 s stream resumes near its end.
    player::savePlaybackPosition(MediaTime::make(1500, 1000), {streamURL(), false, "Clip"});
    auto vc = openLandscape(streamURL(), false, "Clip");
    auto p = vc->player();
    ASSERT_TRUE(playedToEnd());
    EXPECT_FALSE(listed("Clip"));
    // Unlike the in-app player, this screen rests at the end, about 2.0 s, instead of seeking back
    // to zero.
    EXPECT_NEAR(p->currentTime().seconds(), 2.0, 0.15);
    EXPECT_EQ(p->rate(), 0.0f);
    EXPECT_EQ(root->presentedViewController(), vc);  // the screen stays open
}

// Play pressed at the end starts the item again from its beginning, and the
// button shows what the player really does; the end position is never saved.
TEST_F(ScreensTest, LandscapePlayAtTheEndStartsAgainFromTheBeginning) {
    // A 3 s clip, so a restart from the beginning stays below 2 s for a while and can be told
    // apart from resting at the end.
    const std::string longer = playertest::shortVideo(3.0);
    ASSERT_FALSE(longer.empty());
    const URL url = URL::fileURLWithPath(longer);
    auto vc = std::make_shared<LandscapePlayer>();
    vc->setIsLocalFile(true);
    vc->setNowPlayingUrl(url);
    vc->setPlayer(Player::playerWithURL(url));
    root->presentViewController(vc, true);
    auto p = vc->player();
    ASSERT_TRUE(loaded(p));
    // Seeking to 2.5 s means the end arrives within about half a second.
    p->seekToTime(MediaTime::make(2500, 1000));
    p->play();
    ASSERT_TRUE(playedToEnd());
    // The end cleared the attribute, and the end position was not saved over it.
    ASSERT_FALSE(attribute(url));
    auto* button = vc->playerView()->findChild<QPushButton*>("playPauseButton");
    ASSERT_TRUE(button);
    // The button's accessible name follows the player's real state: Play while stopped at the end.
    EXPECT_EQ(button->accessibleName(), "Play");

    button->click();
    // A position between 0.3 and 2.0 s shows playback restarted from the beginning rather than
    // staying at the end.
    EXPECT_TRUE(runMainUntil([&] { return p->currentTime().seconds() > 0.3 && p->currentTime().seconds() < 2.0; }, 5s))
        << p->currentTime().seconds();
    EXPECT_EQ(button->accessibleName(), "Pause");
    EXPECT_EQ(p->rate(), 1.0f);
    button->click();  // now a real pause, saved where playback is
    EXPECT_EQ(button->accessibleName(), "Play");
    const auto saved = attribute(url);
    ASSERT_TRUE(saved);
    // The saved position comes from the restarted run, below the 2.5 s point where the earlier run
    // began.
    EXPECT_LT(saved->seconds(), 2.5);
    runMainUntil([] { return false; }, 300ms);
    // After a pump the attribute is still below 2.5 s, so no later save wrote the end position.
    EXPECT_LT(attribute(url)->seconds(), 2.5);
}

// Without a player, or with one that has no item, the view still loads: no resume and no
// saving, ticks stay silent, and the end of any item clears the position.
TEST_F(ScreensTest, LandscapeWithoutPlayerOrItem) {
    struct Case {
        const char* what;
        std::shared_ptr<Player> player;
    };
    const Case cases[] = {{"no player", nullptr}, {"a player without an item", Player::playerWithPlayerItem(nullptr)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case seeds a 1 s attribute, which ticks must not touch but the end of an item must
        // clear.
        ExtAttrHelper::shared().savePlaybackTimeWithTimeValue(MediaTime::make(1, 1), localURL());
        auto vc = std::make_shared<LandscapePlayer>();
        vc->setIsLocalFile(true);
        vc->setNowPlayingUrl(localURL());
        vc->setPlayer(c.player);
        vc->loadViewIfNeeded();
        // The screen adds a time observer only when it has a player, even one without an item.
        EXPECT_EQ(vc->hasTimeObserver(), c.player != nullptr);

        ::testing::internal::CaptureStdout();
        // A tick delivered directly prints nothing and saves nothing, so the attribute keeps its 1
        // s.
        vc->periodicTimeObserved(MediaTime::make(2, 1));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(attribute(localURL()), MediaTime::make(1, 1));

        // The registration names no item, so any item's end reaches the screen.
        auto other = PlayerItem::itemWithURL(streamURL());
        // The notification is for an unrelated streamed item, yet the local attribute is cleared.
        platform::NotificationCenter::defaultCenter().post(platform::media::kPlayerItemDidPlayToEndTimeNotification,
                                                           std::any(other), other.get());
        EXPECT_FALSE(attribute(localURL()));
    }
}

TEST_F(ScreensTest, LandscapeRemovesItsObserversWhenDestroyed) {
    auto p = Player::playerWithURL(localURL());
    // An observer from outside the screen; every count below includes it and it must survive.
    const auto others = p->addPeriodicTimeObserverForInterval(MediaTime::make(1, 1), [](const MediaTime&) {});

    // Never loaded: no token, nothing removed.
    auto unloaded = std::make_shared<LandscapePlayer>();
    unloaded->setPlayer(p);
    // A screen that never loaded its view adds no observer, so destroying it removes none and the
    // count stays 1.
    unloaded.reset();
    EXPECT_EQ(p->timeObserverCount(), 1u);

    auto vc = std::make_shared<LandscapePlayer>();
    vc->setIsLocalFile(true);
    vc->setNowPlayingUrl(localURL());
    vc->setPlayer(p);
    vc->loadViewIfNeeded();
    EXPECT_TRUE(vc->hasTimeObserver());
    // Loading the view adds the screen's own observer, making two.
    EXPECT_EQ(p->timeObserverCount(), 2u);
    vc.reset();
    // Destruction removes only the screen's observer.
    EXPECT_EQ(p->timeObserverCount(), 1u);

    // The end of the item no longer reaches the destroyed screen: the position stays.
    ExtAttrHelper::shared().savePlaybackTimeWithTimeValue(MediaTime::make(1, 1), localURL());
    // Posted for the player's own item, which a live screen would clear. The attribute surviving
    // shows the destroyed screen no longer listens.
    platform::NotificationCenter::defaultCenter().post(platform::media::kPlayerItemDidPlayToEndTimeNotification,
                                                       std::any(p->currentItem()), p->currentItem().get());
    EXPECT_TRUE(attribute(localURL()));
    // Removes the outside observer so the player ends with none.
    p->removeTimeObserver(others);
}

// A player set after the view loaded: the periodic observer goes with the player it was
// added to, and the new player's own observers stay.
TEST_F(ScreensTest, LandscapeRemovesItsObserverFromThePlayerItWasAddedTo) {
    auto first = Player::playerWithURL(localURL());
    auto second = Player::playerWithPlayerItem(nullptr);  // a player without an item, too
    // Two outside observers on the second player, which must survive the screen.
    const auto a = second->addPeriodicTimeObserverForInterval(MediaTime::make(1, 1), [](const MediaTime&) {});
    const auto b = second->addPeriodicTimeObserverForInterval(MediaTime::make(1, 1), [](const MediaTime&) {});

    auto vc = std::make_shared<LandscapePlayer>();
    vc->setIsLocalFile(true);
    vc->setNowPlayingUrl(localURL());
    vc->setPlayer(first);
    vc->loadViewIfNeeded();
    // Loading the view adds the screen's observer to the first player.
    ASSERT_EQ(first->timeObserverCount(), 1u);
    // Switching players after load does not move the observer: it stays on the first player until
    // the screen is destroyed.
    vc->setPlayer(second);
    // The view shows the new player at once.
    EXPECT_EQ(vc->playerView()->player(), second);
    vc.reset();
    EXPECT_EQ(first->timeObserverCount(), 0u);
    // Destruction removed the observer from the first player and left the second player's own two
    // untouched.
    EXPECT_EQ(second->timeObserverCount(), 2u);

    // The first player goes on without reaching the destroyed screen.
    ASSERT_TRUE(loaded(first));
    first->play();
    // The first player plays past its 1 s tick after the screen is gone.
    EXPECT_TRUE(runMainUntil([&] { return first->currentTime().seconds() > 1.2; }, 5s));
    second->removeTimeObserver(a);
    second->removeTimeObserver(b);
}

}  // namespace

namespace {

// What a player screen keeps alive, seen from outside: the screen, its view, its player and
// the player's item.
struct Kept {
    // Weak handles that become null or expired once their object is freed, so holding them keeps
    // nothing alive.
    std::weak_ptr<platform::ui::ViewController> screen;
    // QPointer becomes null when the widget is destroyed.
    QPointer<QWidget> view;
    std::weak_ptr<Player> player;
    std::weak_ptr<PlayerItem> item;
};

}  // namespace

// A closed player screen lets go of everything it had: nothing else keeps the screen, its
// widgets, its player (and so the libmpv core with its frames) or the item.
TEST_F(ScreensTest, ClosingAPlayerReleasesTheScreenAndItsPlayer) {
    struct Case {
        const char* what;
        bool orvo;
        bool isLocal;
        bool toEnd;     // else closed while playing
        bool viaDone;   // the screen's own Done, else dismissed by the presenter
        bool animated;  // the screens slide in and out as they do for a user
    };
    // The cases combine both screens, local and streamed items, playing to the end or not, Done or
    // dismissal by the presenter, and animated or instant transitions.
    const Case cases[] = {
        {"in-app player, local file played to its end, Done", true, true, true, true, true},
        {"in-app player, local file closed while playing", true, true, false, false, false},
        {"in-app player, stream closed with Done", true, false, false, true, true},
        {"system player, local file played to its end, Done", false, true, true, true, true},
        {"system player, stream closed while playing", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Animations are on for some cases to match a user's transitions; they are turned off
        // again after each case.
        platform::ui::setAnimationsEnabled(c.animated);
        const URL url = c.isLocal ? localURL() : streamURL();
        Kept kept;
        {
            std::shared_ptr<platform::ui::ViewController> screen;
            std::shared_ptr<Player> p;
            platform::ui::Button* done = nullptr;
            if (c.orvo) {
                auto vc = openOrvo(url, c.isLocal, "Clip");
                p = vc->playerView->player();
                // The in-app player's Done button is found by its object name in the view.
                done = vc->view()->findChild<platform::ui::Button*>("doneButton");
                screen = vc;
            } else {
                auto vc = openLandscape(url, c.isLocal, "Clip");
                p = vc->player();
                done = vc->doneButton();
                screen = vc;
            }
            // The weak handles are recorded while everything is still alive, before any close.
            kept = {screen, screen->view(), p, p->currentItem()};
            ASSERT_TRUE(done);
            if (c.toEnd) {
                ASSERT_TRUE(playedToEnd());
            } else {
                ASSERT_TRUE(runMainUntil([&] { return p->currentTime().seconds() > 0.3; }, 5s));
            }
            if (c.viaDone)
                done->tap();
            else
                root->dismissViewControllerAnimated(true);
            // Waits up to 2 s so that an animated dismissal can finish.
            ASSERT_TRUE(runMainUntil([&] { return root->presentedViewController() == nullptr; }, 2s));
        }
        // Restores the fixture's default for the following cases and tests.
        platform::ui::setAnimationsEnabled(false);
        // Whatever is let go in a later turn of the main queue has gone a moment later.
        runMainUntil([&] { return kept.screen.expired() && kept.player.expired() && !kept.view; }, 2s);
        EXPECT_TRUE(kept.screen.expired());
        EXPECT_FALSE(kept.view);
        EXPECT_TRUE(kept.player.expired());
        EXPECT_TRUE(kept.item.expired());
    }
}
