// The launch as a whole, with the window shown: the order of its steps and the run-state changes
// that reach the delegate.
#include <gtest/gtest.h>

#include "../app_test_support.h"
#include "app/application_main.h"
#include "app/audio_session.h"
#include "app/background_events.h"
#include "platform/system/application.h"
#include "platform/system/local_notification.h"
#include "platform/ui/application_state.h"
#include "platform/ui/tab_bar_controller.h"

namespace {

// Records every call, and checks that the background handler is stored before the downloads
// list exists.
struct RecordingDelegate : AppDelegate {
    std::vector<std::string>& steps;
    explicit RecordingDelegate(std::vector<std::string>& s) : steps(s) {
        // Swaps the ad start for a function that does nothing and never calls the callback it is
        // given, so launching in a test starts no ads.
        launchServices.startAds = [](std::function<void()>) {};
    }
    bool didFinishLaunchingWithOptions(app::Application& a, const app::LaunchOptions& o) override {
        // Adds " with root" only when the window already holds a root view controller at this
        // call. The expected steps below demand it, so the storyboard's root must be in place
        // before this method runs.
        steps.push_back(std::string("didFinishLaunching") +
                        (window && window->rootViewController() ? " with root" : ""));
        // Goes on to the real delegate after recording, so the launch behaves as it would without
        // the recording; the test's checks on the list, handler and badge rely on that.
        return AppDelegate::didFinishLaunchingWithOptions(a, o);
    }
    void applicationDidBecomeActive(app::Application& a) override {
        // " visible" records that the window was already shown when the application became active.
        steps.push_back(std::string("didBecomeActive") + (window && window->isVisible() ? " visible" : ""));
        AppDelegate::applicationDidBecomeActive(a);
    }
    // These three run-state calls are only recorded. The base is not called for them.
    void applicationWillResignActive(app::Application&) override { steps.push_back("willResignActive"); }
    void applicationDidEnterBackground(app::Application&) override { steps.push_back("didEnterBackground"); }
    void applicationWillEnterForeground(app::Application&) override { steps.push_back("willEnterForeground"); }
    void handleEventsForBackgroundURLSession(app::Application& a, const std::string& id,
                                             std::function<void()> h) override {
        steps.push_back("handleEvents " + id);
        // The handler is passed on, so the base can store it; the first launch test then checks
        // that backgroundSessionCompletionHandler is set.
        AppDelegate::handleEventsForBackgroundURLSession(a, id, std::move(h));
    }
    bool openURL(app::Application& a, const std::string& url, const std::string& s, const std::any& n) override {
        steps.push_back("openURL " + url);
        // Returns the base's answer, so a direct call, as in the audio test, sees whether the URL
        // was taken.
        return AppDelegate::openURL(a, url, s, n);
    }
};

// `pendingEvents` is what the launch is told for every session identifier. The storyboard factory
// captures the caller's `steps` vector by reference and `list` by pointer, so both must outlive
// the launch. Through `*list` the test reaches the downloads list that the application was given.
app::LaunchEnvironment recordingEnvironment(std::vector<std::string>& steps, bool pendingEvents,
                                            std::shared_ptr<apptest::FakeDownloadsList>* list) {
    app::LaunchEnvironment env;
    env.hasPendingEventsForBackgroundSession = [pendingEvents](const std::string&) { return pendingEvents; };
    env.makeStoryboard = [&steps, list] {
        auto storyboard = apptest::storyboardWithFakeList();
        // Replaces the downloads list scene so that its creation shows up in `steps`, after any
        // "handleEvents" entry.
        storyboard->registerScene(app::kDownloadsListScene, [&steps, list] {
            steps.push_back("downloads list created");
            *list = std::make_shared<apptest::FakeDownloadsList>();
            // Returns the same object that was stored in `*list`, so the links the application
            // adds are the ones the test reads.
            return *list;
        });
        return storyboard;
    };
    return env;
}

TEST(Launch, StepsRunInOrderAndTheURLArrivesAfterLaunch) {
    std::vector<std::string> steps;
    std::shared_ptr<apptest::FakeDownloadsList> list;
    auto delegate = std::make_shared<RecordingDelegate>(steps);
    delegate->downloadsListHandOff = apptest::handToFakeList;
    app::Application& application = app::Application::sharedApplication();
    // Starts from a non-zero badge, so the reset to 0 after launch can be seen both here and on
    // the launcher.
    application.setApplicationIconBadgeNumber(3);
    ASSERT_EQ(platform::system::applicationIconBadgeNumber(), 3);
    ASSERT_TRUE(
        app::AudioSession::prepareProcessEnvironment(app::AudioSessionCategory::playback));  // as the program does

    // Only output printed during the launch is captured.
    testing::internal::CaptureStdout();
    auto launched =
        app::launch(application, delegate, {{app::kLaunchOptionsURLKey, "kestrova0://TW/http://h.example/v.mp4"}},
                    recordingEnvironment(steps, true, &list));
    const std::string console = testing::internal::GetCapturedStdout();

    // Pending events are reported, so the background handler is stored first, before the downloads
    // list scene is created. Next the root is in place when launching finishes, the window is
    // visible on becoming active, and the launch URL arrives last.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         std::string("handleEvents ") + app::kDownloadsBackgroundSessionIdentifier,
                         "downloads list created",
                         "didFinishLaunching with root",
                         "didBecomeActive visible",
                         "openURL kestrova0://TW/http://h.example/v.mp4",
                     }));
    EXPECT_TRUE(delegate->backgroundSessionCompletionHandler);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->links, std::vector<std::string>{"http://h.example/v.mp4"});
    EXPECT_EQ(application.applicationIconBadgeNumber(), 0);
    EXPECT_EQ(platform::system::applicationIconBadgeNumber(), 0);  // and so is the launcher's
    EXPECT_EQ(application.registeredUserNotificationTypes(), 7);

    // The tab bar: downloads first, then the file browser and the settings.
    auto tabs = launched.window->rootViewController();
    // Three tabs, of which the titles of the first and the last are checked.
    ASSERT_EQ(tabs->childViewControllers().size(), 3u);
    EXPECT_EQ(tabs->childViewControllers()[0]->tabBarItem().title, "التحميلات");
    EXPECT_EQ(tabs->childViewControllers()[2]->tabBarItem().title, "إعدادات");
    // The tab bar's view has loaded and put the audio session into the playback category.
    EXPECT_EQ(app::AudioSession::sharedInstance().category(), app::AudioSessionCategory::playback);
    EXPECT_EQ(console.find("media role"), std::string::npos) << console;
}

TEST(Launch, AudioCategoryThatCannotApplyIsPrintedAndTheTabBarStillWorks) {
    // Removing the variable makes the playback category unable to apply, which the launch prints
    // once.
    unsetenv(app::AudioSession::kMediaRoleVariable);  // a program that did not prepare its environment
    std::vector<std::string> steps;
    std::shared_ptr<apptest::FakeDownloadsList> list;
    auto delegate = std::make_shared<RecordingDelegate>(steps);
    delegate->downloadsListHandOff = apptest::handToFakeList;

    testing::internal::CaptureStdout();
    auto launched =
        app::launch(app::Application::sharedApplication(), delegate, {}, recordingEnvironment(steps, false, &list));
    const std::string console = testing::internal::GetCapturedStdout();
    setenv(app::AudioSession::kMediaRoleVariable, "video", 1);
    // The whole console is exactly this one quoted line. The launch prints nothing else.
    EXPECT_EQ(console, "\"The audio streams of this process do not carry the media role video\"\n");

    auto tabs = std::dynamic_pointer_cast<platform::ui::TabBarController>(launched.window->rootViewController());
    ASSERT_TRUE(tabs);
    EXPECT_TRUE(launched.window->isVisible());
    // Visits the tabs from last to first; each tab's view loads when it is selected, despite the
    // failed audio setup.
    for (int tab : {2, 1, 0}) {
        tabs->tapTab(tab);
        EXPECT_EQ(tabs->selectedIndex(), tab);
        EXPECT_TRUE(tabs->selectedViewController()->isViewLoaded());
    }
    EXPECT_TRUE(
        delegate->openURL(app::Application::sharedApplication(), "kestrova0://TQ/http://h.example/a.mp4", "", {}));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->links, std::vector<std::string>{"http://h.example/a.mp4"});
}

TEST(Launch, WithoutWaitingEventsNoHandlerIsStored) {
    std::vector<std::string> steps;
    std::shared_ptr<apptest::FakeDownloadsList> list;
    auto delegate = std::make_shared<RecordingDelegate>(steps);
    auto launched =
        app::launch(app::Application::sharedApplication(), delegate, {}, recordingEnvironment(steps, false, &list));
    // With no pending events no "handleEvents" step comes first, and the downloads list scene is
    // the first step recorded.
    EXPECT_EQ(steps.front(), "downloads list created");
    EXPECT_FALSE(delegate->backgroundSessionCompletionHandler);
    // The application's own query reports no waiting events for the downloads session.
    EXPECT_FALSE(app::hasPendingEventsForBackgroundSession(app::kDownloadsBackgroundSessionIdentifier));
}

TEST(Launch, RunStateChangesReachTheDelegateAndResetTheBadge) {
    std::vector<std::string> steps;
    std::shared_ptr<apptest::FakeDownloadsList> list;
    auto delegate = std::make_shared<RecordingDelegate>(steps);
    app::Application& application = app::Application::sharedApplication();
    auto launched = app::launch(application, delegate, {}, recordingEnvironment(steps, false, &list));
    // Drops the steps of the launch itself, so only the run-state calls are compared.
    steps.clear();

    using platform::ui::ApplicationState;
    auto& center = platform::ui::ApplicationStateCenter::shared();
    // Going from active straight to background yields both willResignActive and
    // didEnterBackground.
    center.setState(ApplicationState::background);
    // A download finishes meanwhile: the engine's notification puts 1 on the launcher.
    platform::system::setNotificationPresenter([](const platform::system::LocalNotification&) {});
    platform::system::presentLocalNotificationNow({"تم اكتمال التحميل", "حسنا", std::nullopt, 1});
    platform::system::setNotificationPresenter({});
    // The notification's last field sets the launcher badge to 1. Becoming active again must take
    // it back to 0.
    ASSERT_EQ(platform::system::applicationIconBadgeNumber(), 1);
    center.setState(ApplicationState::active);
    EXPECT_EQ(steps, (std::vector<std::string>{"willResignActive", "didEnterBackground", "willEnterForeground",
                                               "didBecomeActive visible"}));
    EXPECT_EQ(platform::system::applicationIconBadgeNumber(), 0);
    EXPECT_EQ(application.applicationIconBadgeNumber(), 0);
}

// Each way between the run states, from active, with the calls it makes.
TEST(Launch, EveryRunStatePathMakesItsCalls) {
    using platform::ui::ApplicationState;
    using S = ApplicationState;
    // `path` is the sequence of states set one after another from active, and `calls` the delegate
    // calls they must record, in order.
    struct Case {
        std::vector<ApplicationState> path;
        std::vector<std::string> calls;
    };
    // A jump over a state fills in the calls between: active to background gives two calls, and
    // background to active gives willEnterForeground then didBecomeActive. Inactive to background
    // gives only didEnterBackground.
    const Case cases[] = {
        {{S::inactive, S::active}, {"willResignActive", "didBecomeActive visible"}},
        {{S::background, S::inactive, S::active},
         {"willResignActive", "didEnterBackground", "willEnterForeground", "didBecomeActive visible"}},
        {{S::inactive, S::background, S::inactive, S::background, S::active},
         {"willResignActive", "didEnterBackground", "willEnterForeground", "didEnterBackground", "willEnterForeground",
          "didBecomeActive visible"}},
        {{S::active}, {}},  // no change, no call
    };
    // The state center is shared by all cases. Every path ends at active, so each case starts from
    // active, as its expected calls assume.
    auto& center = platform::ui::ApplicationStateCenter::shared();
    for (const auto& c : cases) {
        // The case's index, worked out from its address in the array.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        std::vector<std::string> steps;
        std::shared_ptr<apptest::FakeDownloadsList> list;
        auto delegate = std::make_shared<RecordingDelegate>(steps);
        auto launched =
            app::launch(app::Application::sharedApplication(), delegate, {}, recordingEnvironment(steps, false, &list));
        steps.clear();
        for (ApplicationState state : c.path) center.setState(state);
        EXPECT_EQ(steps, c.calls);
    }
}

}  // namespace
