// The application's state, its badge and local notifications: without a
// desktop bus, and through a private bus with a stand-in notification service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/system/application.h"
#include "platform/system/local_notification.h"
#include "support/own_process.h"

using platform::system::LocalNotification;

namespace {

// The freedesktop notification service, as far as the tests need it.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Fields record what the fake was sent; badge starts at -1, so any launcher update, including
    // one with count 0, is seen as a change.
    QStringList bodies, actions;
    QVariantMap lastHints;
    qint64 badge = -1;
    bool badgeVisible = false;

public slots:
    // Returns the running count as the notification id, so ids are 1, 2 and so on.
    uint Notify(const QString&, uint, const QString&, const QString&, const QString& body, const QStringList& acts,
                const QVariantMap& hints, int) {
        bodies << body;
        actions = acts;
        lastHints = hints;
        return static_cast<uint>(bodies.size());
    }
    // Receives the launcher Update signal and keeps its count and count-visible properties.
    void launcherUpdate(const QString&, const QVariantMap& props) {
        badge = props.value("count").toLongLong();
        badgeVisible = props.value("count-visible").toBool();
    }
};

// A session bus of the test's own, ended with the test.
struct PrivateBus {
    std::string address;
    int pid = 0;
    // dbus-daemon forks into the background and prints its address and then its pid, one per line.
    // If anything fails, address stays empty and pid stays 0, so the destructor sends no signal.
    PrivateBus() {
        FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!p) return;
        char line[512];
        // strcspn cuts the line at its newline, leaving the bare address.
        if (std::fgets(line, sizeof line, p)) address = std::string(line, std::strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, p)) pid = std::atoi(line);
        ::pclose(p);
    }
    ~PrivateBus() {
        // atoi gives 0 for an unreadable line, and the check keeps kill from being called with 0,
        // which would signal the whole process group.
        if (pid > 0) ::kill(pid, SIGTERM);
    }
};

}  // namespace

// The state is shared for the whole process, so the test sets it back to active at the end for the
// tests that follow.
TEST(ApplicationTest, StateFollowsTheWindowLayerAndStartsActive) {
    EXPECT_EQ(platform::system::applicationState(), platform::system::ApplicationState::active);
    platform::system::ApplicationStateCenter::shared().setState(platform::system::ApplicationState::background);
    EXPECT_EQ(platform::system::applicationState(), platform::system::ApplicationState::background);
    platform::system::ApplicationStateCenter::shared().setState(platform::system::ApplicationState::active);
}

// The miss is logged once per process, and the bus is chosen once per process:
// the calls run in a process of their own, without a bus address.
TEST(LocalNotificationTest, WithoutABusNothingFailsAndTheMissIsLoggedOnce) {
    // The threadsafe style starts the child by running the test binary again, so the child chooses
    // its bus from scratch with no bus address set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Counts the message in the child's stderr: exactly one is expected, although a notification
    // is presented twice.
    const auto once = [](const std::string& err) {
        std::size_t count = 0;
        for (auto at = err.find("No desktop session bus"); at != std::string::npos;
             at = err.find("No desktop session bus", at + 1))
            ++count;
        return count == 1;
    };
    const auto calls = [] {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Exit code 2 separates an unexpected connected bus from a failing check, which exits with
        // 1.
        if (QDBusConnection::sessionBus().isConnected()) std::exit(2);  // a bus came from elsewhere
        LocalNotification n{"تم اكتمال التحميل", "حسنا", platform::system::kLocalNotificationDefaultSoundName, 1};
        platform::system::presentLocalNotificationNow(n);
        platform::system::presentLocalNotificationNow(n);
        platform::system::setApplicationIconBadgeNumber(0);
        // The predicate never holds, so this just runs the main loop for 50 ms and lets queued
        // work finish before the badge is read.
        platform::dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(50));
        std::exit(platform::system::applicationIconBadgeNumber() == 0 ? 0 : 1);
    };
    EXPECT_EXIT(calls(), testing::ExitedWithCode(0), testing::Truly(once));
}

// The session bus is chosen once per process: the test runs in a process of its own.
TEST(LocalNotificationTest, ShownThroughTheDesktopService) {
    if (std::system("command -v dbus-daemon >/dev/null") != 0) GTEST_SKIP() << "dbus-daemon is not available";
    const auto test = [] {
        PrivateBus bus;
        ASSERT_FALSE(bus.address.empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());

        // A separate named connection plays the server, so the service and the application's own
        // session bus connection are two clients of the same daemon.
        QDBusConnection server = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "fake-server");
        ASSERT_TRUE(server.isConnected());
        FakeNotifications fake;
        ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
        ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
        // Listens for Update from any sender on that path and interface.
        ASSERT_TRUE(server.connect(QString(), "/com/Pellamo/Pellamo", "com.canonical.Unity.LauncherEntry", "Update",
                                   &fake, SLOT(launcherUpdate(QString, QVariantMap))));

        LocalNotification n{"تم اكتمال التحميل", "حسنا", platform::system::kLocalNotificationDefaultSoundName, 1};
        platform::system::presentLocalNotificationNow(n);
        // Presenting one notification should both deliver its body and send a launcher update with
        // count 1; the wait ends when both have arrived, or fails after 5 seconds.
        ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return fake.bodies.size() == 1 && fake.badge == 1; },
                                                     std::chrono::seconds(5)));
        EXPECT_EQ(fake.bodies.front().toStdString(), "تم اكتمال التحميل");
        // The actions list is the action key "default" followed by its label.
        EXPECT_EQ(fake.actions, (QStringList{"default", QString::fromStdString("حسنا")}));
        EXPECT_TRUE(fake.lastHints.contains("sound-name"));
        EXPECT_TRUE(fake.badgeVisible);

        // Setting the badge to 0 sends an update that also hides the count.
        platform::system::setApplicationIconBadgeNumber(0);
        ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return fake.badge == 0; }, std::chrono::seconds(5)));
        EXPECT_FALSE(fake.badgeVisible);
        QDBusConnection::disconnectFromBus("fake-server");
    };
    PELLAMO_EXPECT_IN_OWN_PROCESS(test);
}

#include "system_test.moc"
