#pragma once
// The application object and its delegate: the launch, the run-state changes, background-session
// wake-ups and URLs handed over by other programs reach the delegate through these calls, all on
// the main thread.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QPointer>

#include "platform/ui/window.h"

namespace app {

class Application;

// Keys of the launch options.
inline constexpr char kLaunchOptionsURLKey[] = "url";
using LaunchOptions = std::map<std::string, std::string>;

// The kinds of user notification an application asks for; combined as a bit set.
enum UserNotificationType : int {
    kUserNotificationTypeBadge = 1 << 0,
    kUserNotificationTypeSound = 1 << 1,
    kUserNotificationTypeAlert = 1 << 2,
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;

    virtual bool didFinishLaunchingWithOptions(Application& /*application*/, const LaunchOptions& /*options*/) {
        return true;
    }
    virtual void applicationDidBecomeActive(Application& /*application*/) {}
    virtual void applicationWillResignActive(Application& /*application*/) {}
    virtual void applicationDidEnterBackground(Application& /*application*/) {}
    virtual void applicationWillEnterForeground(Application& /*application*/) {}
    virtual void applicationWillTerminate(Application& /*application*/) {}
    // The background session with this identifier has events for the application; the
    // completion handler is to be called once they have all been handled.
    virtual void handleEventsForBackgroundURLSession(Application& /*application*/, const std::string& /*identifier*/,
                                                     std::function<void()> completionHandler) {
        if (completionHandler) completionHandler();
    }
    // A URL handed over by another program, exactly as it was given.
    virtual bool openURL(Application& /*application*/, const std::string& /*url*/,
                         const std::string& /*sourceApplication*/, const std::any& /*annotation*/) {
        return false;
    }

    // The application's window; set when the main storyboard has been loaded.
    QPointer<platform::ui::Window> window;
};

class Application {
public:
    static Application& sharedApplication();

    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    // The number on the application's launcher icon; 0 hides it. The one badge of the process:
    // the same that the download engine's local notification sets, shown on the launcher.
    std::int64_t applicationIconBadgeNumber() const;
    void setApplicationIconBadgeNumber(std::int64_t number);

    // The desktop shows notifications without asking, so the kinds asked for are only recorded
    // here; nothing acts on them.
    void registerUserNotificationSettings(int types) { notificationTypes_ = types; }
    int registeredUserNotificationTypes() const { return notificationTypes_; }

private:
    Application() = default;
    std::shared_ptr<ApplicationDelegate> delegate_;
    int notificationTypes_ = 0;
};

}  // namespace app
