#include "app/app_delegate.h"

#include <optional>
#include <string_view>

#include "foundation/constants.h"
#include "platform/ads/interstitial.h"
#include "platform/log/log.h"
#include "platform/core/url.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/navigation_controller.h"

namespace {

constexpr char kHostTQ[] = "TQ";
constexpr char kHostTW[] = "TW";
constexpr char kPrefixTQ[] = "kestrova0://TQ/";
constexpr char kPrefixTW[] = "kestrova0://TW/";

void removeAll(std::string& text, const std::string& what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// The scheme and host of a handed-over text, read from its start up to the end of its authority.
// Only that start has to be a URL: the rest is a link text of its own, which may hold what no
// URL holds (a space, letters outside ASCII) and which the downloads list repairs.
std::optional<platform::URL> schemeAndHost(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto end = colon + 1;
    if (text.compare(end, 2, "//") == 0) end = text.find_first_of("/?#", end + 2);
    return platform::URL::fromString(std::string_view(text).substr(0, end));
}

}  // namespace

AppDelegate::LaunchServices AppDelegate::defaultLaunchServices() {
    return LaunchServices{
        [](std::function<void()> completion) {
            platform::ads::MobileAds::sharedInstance().startWithCompletionHandler(std::move(completion));
        },
        [] { platform::log::addConsoleLogger(); },
        [] { platform::log::addSystemLogger(); },
    };
}

AppDelegate::AppDelegate() : launchServices(defaultLaunchServices()) {}

bool AppDelegate::didFinishLaunchingWithOptions(app::Application& application, const app::LaunchOptions& /*options*/) {
    launchServices.startAds([] {});
    application.setApplicationIconBadgeNumber(0);
    launchServices.addConsoleLogger();
    launchServices.addSystemLogger();
    application.registerUserNotificationSettings(app::kUserNotificationTypeBadge | app::kUserNotificationTypeSound |
                                                 app::kUserNotificationTypeAlert);
    return true;
}

void AppDelegate::applicationDidBecomeActive(app::Application& application) {
    application.setApplicationIconBadgeNumber(0);
}

void AppDelegate::handleEventsForBackgroundURLSession(app::Application& /*application*/,
                                                      const std::string& /*identifier*/,
                                                      std::function<void()> completionHandler) {
    backgroundSessionCompletionHandler = std::move(completionHandler);
}

bool AppDelegate::openURL(app::Application& /*application*/, const std::string& url,
                          const std::string& /*sourceApplication*/, const std::any& /*annotation*/) {
    const auto parsed = schemeAndHost(url);
    if (!parsed || parsed->scheme() != kAppURLScheme) return true;
    if (parsed->host() != kHostTQ && parsed->host() != kHostTW) return true;

    std::string link = url;
    removeAll(link, kPrefixTQ);
    removeAll(link, kPrefixTW);

    // The downloads list is the root of the first tab's navigation controller.
    platform::ui::ViewControllerPtr root;
    if (window) {
        if (auto tabs = window->rootViewController(); tabs && !tabs->childViewControllers().empty()) {
            if (auto nav =
                    std::dynamic_pointer_cast<platform::ui::NavigationController>(tabs->childViewControllers().front());
                nav && !nav->viewControllers().empty())
                root = nav->viewControllers().front();
        }
    }
    if (root && downloadsListHandOff) downloadsListHandOff(*root, link);

    platform::log::nslog("receivedURL: " + link);
    return true;
}
