// The application delegate's own steps: the launch set-up in its order, the badge, the background
// session's completion handler, and the player type's raw values.
#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/audio_session.h"
#include "app/player_type.h"
#include "platform/ads/interstitial.h"
#include "platform/dispatch/dispatch.h"

namespace {

TEST(AppDelegateLaunch, SetUpRunsInOrderAndAnswersYes) {
    std::vector<std::string> steps;
    app::Application& application = app::Application::sharedApplication();
    application.setApplicationIconBadgeNumber(5);
    application.setBadgeDisplay([&](std::int64_t n) { steps.push_back("badge " + std::to_string(n)); });
    application.registerUserNotificationSettings(0);

    AppDelegate delegate;
    bool adsCompletionRan = false;
    delegate.launchServices.startAds = [&](std::function<void()> completion) {
        steps.push_back("ads");
        completion();
        adsCompletionRan = true;
    };
    delegate.launchServices.addConsoleLogger = [&] { steps.push_back("console logger"); };
    delegate.launchServices.addSystemLogger = [&] {
        steps.push_back("system logger");
        EXPECT_EQ(application.registeredUserNotificationTypes(), 0);  // not yet
    };

    EXPECT_TRUE(delegate.didFinishLaunchingWithOptions(application, {}));
    EXPECT_EQ(steps, (std::vector<std::string>{"ads", "badge 0", "console logger", "system logger"}));
    EXPECT_TRUE(adsCompletionRan);
    EXPECT_EQ(application.registeredUserNotificationTypes(), 7);
    EXPECT_EQ(application.applicationIconBadgeNumber(), 0);
    application.setBadgeDisplay({});
}

TEST(AppDelegateLaunch, RealServicesStartTheAdvertisingComponent) {
    AppDelegate delegate;
    app::Application& application = app::Application::sharedApplication();
    EXPECT_TRUE(delegate.didFinishLaunchingWithOptions(application, {}));
    EXPECT_TRUE(platform::ads::MobileAds::sharedInstance().isStarted());
    platform::dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(50));  // the empty completion
}

TEST(AppDelegateBadge, BecomingActiveResetsTheBadge) {
    app::Application& application = app::Application::sharedApplication();
    AppDelegate delegate;
    application.setApplicationIconBadgeNumber(1);  // a download finished in the background
    delegate.applicationDidBecomeActive(application);
    EXPECT_EQ(application.applicationIconBadgeNumber(), 0);
}

TEST(AppDelegateBackgroundSession, KeepsTheLatestCompletionHandler) {
    app::Application& application = app::Application::sharedApplication();
    AppDelegate delegate;
    EXPECT_FALSE(delegate.backgroundSessionCompletionHandler);
    int first = 0, second = 0;
    delegate.handleEventsForBackgroundURLSession(application, "com.Pellamo.DownloadManager.BackgroundSession", [&] { ++first; });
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
    for (std::int64_t raw : {0, 3, -1, -2, 100})
        EXPECT_FALSE(playerTypeWithRawValue(raw)) << raw;
    EXPECT_EQ(rawValue(PlayerType::systemPlayer), 2);
}

TEST(AudioSessionCategory, PlaybackSetsTheStreamsMediaRole) {
    unsetenv("PULSE_PROP_media.role");
    EXPECT_TRUE(app::AudioSession::sharedInstance().setCategory(app::AudioSessionCategory::playback));
    EXPECT_EQ(app::AudioSession::sharedInstance().category(), app::AudioSessionCategory::playback);
    ASSERT_NE(std::getenv("PULSE_PROP_media.role"), nullptr);
    EXPECT_STREQ(std::getenv("PULSE_PROP_media.role"), "video");
}

}  // namespace
