#pragma once
// Local notifications, shown through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). A missing bus or
// service is written to the log once and is otherwise no error.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform::system {

// The sound a notification plays when none of its own is named.
inline constexpr char kLocalNotificationDefaultSoundName[] = "default";

struct LocalNotification {
    std::string alertBody;
    std::string alertAction;  // the label of the notification's action
    std::optional<std::string> soundName;
    std::optional<std::int64_t> applicationIconBadgeNumber;  // set on the launcher when shown
};

// Shows the notification now. Call on the main thread; never blocks on the bus.
void presentLocalNotificationNow(const LocalNotification& notification);

// Replaces how notifications are shown (tests); an empty function restores the
// desktop service. The badge number is still applied.
using NotificationPresenter = std::function<void(const LocalNotification&)>;
void setNotificationPresenter(NotificationPresenter presenter);

}  // namespace platform::system
