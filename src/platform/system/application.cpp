/*
 * Keeps the launcher badge number in memory and announces each new value on the session bus, and
 * reads the run state from the shared state center.
 */
#include "platform/system/application.h"

#include <QDBusMessage>
#include <QVariantMap>
#include <atomic>

#include "platform/system/dbus_session.h"

namespace platform::system {
namespace {

// Atomic, so the number can be set and read from any thread without a lock.
std::atomic<std::int64_t> gBadge{0};

// The launcher-entry protocol that docks and panels listen to.
void announceBadge(std::int64_t number) {
    auto bus = detail::sessionBus();
    if (!bus) return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/com/Pellamo/Pellamo"),
                                   QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // A zero count also sends count-visible false, which is how 0 hides the badge.
    QVariantMap props{{QStringLiteral("count"), QVariant::fromValue<qint64>(number)},
                      {QStringLiteral("count-visible"), number != 0}};
    signal << QStringLiteral("application://") + QString::fromLatin1(detail::kDesktopFileName) << props;
    if (!bus->send(signal)) detail::logServiceFailureOnce(QStringLiteral("launcher entry"), bus->lastError().message());
}

}  // namespace

ApplicationState applicationState() { return ApplicationStateCenter::shared().state(); }

void setApplicationIconBadgeNumber(std::int64_t number) {
    gBadge = number;
    announceBadge(number);
}

std::int64_t applicationIconBadgeNumber() { return gBadge; }

}  // namespace platform::system
