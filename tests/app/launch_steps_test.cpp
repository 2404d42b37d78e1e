// The application delegate's own steps: the launch set-up in its order, the badge, the background
// session's completion handler, and the player type's raw values.
#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/audio_session.h"
#include "app/player_type.h"
#include "platform/ads/interstitial.h"
#include "platform/dispatch/dispatch.h"
#include "platform/system/application.h"
#include "platform/system/local_notification.h"

namespace {

// What the launcher shows: the badge of the process, as the desktop is told it.
std::int64_t launcherBadge() { return platform::system::applicationIconBadgeNumber(); }

// The download engine's notification for a download that finished in the background; it sets the
// launcher's badge to 1. Shown to a stand-in presenter instead of the desktop.
void downloadFinishedInTheBackground() {
    platform::system::setNotificationPresenter([](const platform::system::LocalNotification&) {});
    platform::system::presentLocalNotificationNow(
        {"تم اكتمال التحميل", "حسنا", platform::system::kLocalNotificationDefaultSoundName, 1});
    platform::system::setNotificationPresenter({});
}

TEST(AppDelegateLaunch, SetUpRunsInOrderAndAnswersYes) {
    // Each step notes the launcher's badge when it runs: the badge is reset between the
    // advertising component and the console logger.
    std::vector<std::string> steps;
    auto step = [&](const std::string& name) { steps.push_back(name + " badge " + std::to_string(launcherBadge())); };
    app::Application& application = app::Application::sharedApplication();
    application.setApplicationIconBadgeNumber(5);
    ASSERT_EQ(launcherBadge(), 5);
    application.registerUserNotificationSettings(0);

    AppDelegate delegate;
    bool adsCompletionRan = false;
    delegate.launchServices.startAds = [&](std::function<void()> completion) {
        step("ads");
        completion();
        adsCompletionRan = true;
    };
    delegate.launchServices.addConsoleLogger = [&] { step("console logger"); };
    delegate.launchServices.addSystemLogger = [&] {
        step("system logger");
        EXPECT_EQ(application.registeredUserNotificationTypes(), 0);  // not yet
    };

    EXPECT_TRUE(delegate.didFinishLaunchingWithOptions(application, {}));
    EXPECT_EQ(steps, (std::vector<std::string>{"ads badge 5", "console logger badge 0", "system logger badge 0"}));
    EXPECT_TRUE(adsCompletionRan);
    EXPECT_EQ(application.registeredUserNotificationTypes(), 7);
    EXPECT_EQ(application.applicationIconBadgeNumber(), 0);
}

TEST(AppDelegateLaunch, RealServicesStartTheAdvertisingComponent) {
    AppDelegate delegate;
    app::Application& application = app::Application::sharedApplication();
    EXPECT_TRUE(delegate.didFinishLaunchingWithOptions(application, {}));
    EXPECT_TRUE(platform::ads::MobileAds::sharedInstance().isStarted());
    platform::dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(50));  // the empty completion
}

// The badge that the download engine's notification puts on the launcher is the one that the
// launch and every return to the foreground clear.
TEST(AppDelegateBadge, LaunchAndBecomingActiveClearTheEnginesBadge) {
    app::Application& application = app::Application::sharedApplication();
    struct Case {
        const char* entry;
        std::function<void(AppDelegate&)> run;
    };
    const Case cases[] = {
        {"launch (a count left from an earlier run)",
         [&](AppDelegate& d) { d.didFinishLaunchingWithOptions(application, {}); }},
        {"becoming active", [&](AppDelegate& d) { d.applicationDidBecomeActive(application); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        AppDelegate delegate;
        delegate.launchServices = {[](std::function<void()>) {}, [] {}, [] {}};
        downloadFinishedInTheBackground();
        ASSERT_EQ(launcherBadge(), 1);
        EXPECT_EQ(application.applicationIconBadgeNumber(), 1);
        c.run(delegate);
        EXPECT_EQ(launcherBadge(), 0);
        EXPECT_EQ(application.applicationIconBadgeNumber(), 0);
    }
}

TEST(AppDelegateBackgroundSession, KeepsTheLatestCompletionHandler) {
    app::Application& application = app::Application::sharedApplication();
    AppDelegate delegate;
    EXPECT_FALSE(delegate.backgroundSessionCompletionHandler);
    int first = 0, second = 0;
    delegate.handleEventsForBackgroundURLSession(application, "com.Pellamo.DownloadManager.BackgroundSession",
                                                 [&] { ++first; });
    delegate.handleEventsForBackgroundURLSession(application, "any other identifier", [&] { ++second; });
    ASSERT_TRUE(delegate.backgroundSessionCompletionHandler);
    delegate.backgroundSessionCompletionHandler();
    EXPECT_EQ(first, 0);  // stored, not called
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(delegate.backgroundSessionCompletionHandler);  // never cleared
}

TEST(PlayerTypeRawValue, OnlyOneAndTwoArePlayerTypes) {
    EXPECT_EQ(playerTypeWithRawValue(1), PlayerType::inAppPlayer);
    EXPECT_EQ(playerTypeWithRawValue(2), PlayerType::systemPlayer);
    for (std::int64_t raw : {0, 3, -1, -2, 100}) EXPECT_FALSE(playerTypeWithRawValue(raw)) << raw;
    EXPECT_EQ(rawValue(PlayerType::systemPlayer), 2);
}

// The program puts the media role into its environment at start; the category, set when the tab
// bar loads, only checks that the role is there and records itself. It never changes the
// environment, since threads are running by then.
TEST(AudioSessionCategory, PlaybackIsRecordedOnlyOverThePreparedMediaRole) {
    constexpr const char* kRole = app::AudioSession::kMediaRoleVariable;
    struct Case {
        const char* roleAtStart;  // nullptr: not set
        bool prepared;            // the program prepared the environment
        bool applies;
    };
    const Case cases[] = {
        {nullptr, false, false}, {"music", false, false}, {"", false, false},
        {"video", false, true},  {nullptr, true, true},   {"music", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.roleAtStart ? c.roleAtStart : "(unset)") << " prepared " << c.prepared);
        c.roleAtStart ? setenv(kRole, c.roleAtStart, 1) : unsetenv(kRole);
        if (c.prepared) {
            EXPECT_TRUE(app::AudioSession::prepareProcessEnvironment(app::AudioSessionCategory::playback));
        }
        const char* before = std::getenv(kRole);
        const std::string roleBefore = before ? before : "(unset)";

        platform::Error error;
        EXPECT_EQ(app::AudioSession::sharedInstance().setCategory(app::AudioSessionCategory::playback, &error),
                  c.applies);
        const char* after = std::getenv(kRole);
        EXPECT_EQ(after ? after : "(unset)", roleBefore);  // left as it was
        if (c.applies) {
            EXPECT_EQ(roleBefore, "video");
            EXPECT_EQ(app::AudioSession::sharedInstance().category(), app::AudioSessionCategory::playback);
        } else {
            EXPECT_EQ(error.description, "The audio streams of this process do not carry the media role video");
        }
    }
    setenv(kRole, "video", 1);
}

}  // namespace
