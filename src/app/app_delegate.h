#pragma once
// The application delegate: the launch set-up, the badge kept at 0 while the application is
// active, the background session's completion handler kept for the download manager, and the
// entry for links handed over through the URL scheme.

#include <functional>
#include <string>

#include "app/application.h"
#include "app/downloads_list_hand_off.h"

class AppDelegate : public app::ApplicationDelegate {
public:
    // What the launch calls on, in its order; the defaults are the real ones.
    struct LaunchServices {
        std::function<void(std::function<void()>)> startAds;
        std::function<void()> addConsoleLogger;
        std::function<void()> addSystemLogger;
    };
    static LaunchServices defaultLaunchServices();

    AppDelegate();

    bool didFinishLaunchingWithOptions(app::Application& application, const app::LaunchOptions& options) override;
    void applicationDidBecomeActive(app::Application& application) override;
    void handleEventsForBackgroundURLSession(app::Application& application, const std::string& identifier,
                                             std::function<void()> completionHandler) override;
    bool openURL(app::Application& application, const std::string& url, const std::string& sourceApplication,
                 const std::any& annotation) override;

    // The completion handler of the latest background-session wake-up; the download manager takes
    // it when it is made. Never cleared.
    std::function<void()> backgroundSessionCompletionHandler;

    LaunchServices launchServices;
    app::DownloadsListHandOff downloadsListHandOff = app::handLinkToDownloadsList;
};
