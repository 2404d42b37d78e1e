/*
 * Gives the rest of platform/system one way to reach the session bus, and logs a missing bus or a
 * failing service at most once each.
 */
#include "platform/system/dbus_session.h"

#include <QDBusError>
#include <QSet>
#include <atomic>
#include <mutex>

#include "platform/log/log.h"

namespace platform::system::detail {

std::optional<QDBusConnection> sessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) return bus;
    static std::atomic<bool> logged{false};
    // exchange lets only the first caller see false, so even racing threads log the miss once.
    if (!logged.exchange(true))
        platform::log::nslog(
            ("No desktop session bus; notifications and the badge stay local: " + bus.lastError().message())
                .toStdString());
    return std::nullopt;
}

void logServiceFailureOnce(const QString& service, const QString& message) {
    static std::mutex m;
    static QSet<QString> logged;
    {
        std::lock_guard lock(m);
        if (logged.contains(service)) return;
        logged.insert(service);
    }
    platform::log::nslog(("Desktop service " + service + " unavailable: " + message).toStdString());
}

}  // namespace platform::system::detail
