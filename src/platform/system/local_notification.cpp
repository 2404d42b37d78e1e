/*
 * Presents a notification in two steps: it first applies the badge number, then hands the
 * notification to the presenter set by setNotificationPresenter. With no presenter set, it sends
 * the notification to the desktop notification service as an asynchronous Notify call. The
 * presenter is shared state behind a mutex, and the service's reply is only checked for errors,
 * which are logged once.
 */
#include "platform/system/local_notification.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QCoreApplication>
#include <QStringList>
#include <QVariantMap>
#include <mutex>

#include "platform/system/application.h"
#include "platform/system/dbus_session.h"

namespace platform::system {
namespace {

std::mutex gPresenterMutex;
NotificationPresenter gPresenter;

const QString kService = QStringLiteral("org.freedesktop.Notifications");

void showOnDesktop(const LocalNotification& n) {
    auto bus = detail::sessionBus();
    if (!bus) return;
    QVariantMap hints;
    if (n.soundName) {
        // The shared default name becomes the theme sound message-new-instant; any other name goes
        // to the service as given.
        hints.insert(QStringLiteral("sound-name"), *n.soundName == kLocalNotificationDefaultSoundName
                                                       ? QStringLiteral("message-new-instant")
                                                       : QString::fromStdString(*n.soundName));
    }
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pellamo"));
    QStringList actions;
    // Actions are sent as key and label pairs; an empty label sends no action at all.
    if (!n.alertAction.empty()) actions << QStringLiteral("default") << QString::fromStdString(n.alertAction);
    // A bare asynchronous call: no introspection of the service, and the main
    // thread never waits for it.
    QDBusMessage message = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                          kService, QStringLiteral("Notify"));
    message << QStringLiteral("Pellamo") << 0u << QStringLiteral("pellamo") << QStringLiteral("Pellamo")
            << QString::fromStdString(n.alertBody) << actions << hints << -1;
    QDBusPendingCall call = bus->asyncCall(message, detail::kCallTimeoutMs);
    // The watcher lives under the application object until its reply arrives, and then deletes
    // itself.
    auto* watcher = new QDBusPendingCallWatcher(call, QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) detail::logServiceFailureOnce(kService, reply.error().message());
        w->deleteLater();
    });
}

}  // namespace

void presentLocalNotificationNow(const LocalNotification& notification) {
    if (notification.applicationIconBadgeNumber)
        setApplicationIconBadgeNumber(*notification.applicationIconBadgeNumber);
    NotificationPresenter presenter;
    {
        std::lock_guard lock(gPresenterMutex);
        // Copied under the lock and called outside it, so a presenter that calls
        // setNotificationPresenter does not deadlock on this mutex.
        presenter = gPresenter;
    }
    if (presenter) {
        presenter(notification);
        return;
    }
    showOnDesktop(notification);
}

void setNotificationPresenter(NotificationPresenter presenter) {
    std::lock_guard lock(gPresenterMutex);
    gPresenter = std::move(presenter);
}

}  // namespace platform::system
