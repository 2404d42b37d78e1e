#pragma once
// The whole program in this process, as a user meets it: the real delegate launched with the
// main storyboard (the downloads list, the file browser, the settings) in a fresh home folder,
// taking handed-over links as the running instance; the tests' HTTP server; a second `pellamo`
// process for hand-offs; and ways to wait for what the screens show.
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/application_main.h"
#include "app/single_instance.h"
#include "browser/kt_downloaded_view_controller.h"
#include "downloads/screens/kt_download_manager_view_controller.h"
#include "foundation/kt_utility.h"
#include "platform/net/url_session.h"
#include "platform/system/local_notification.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/look.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/testing.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/index_path.h"
#include "player/media_fixture.h"
#include "support/hand_over.h"
#include "support/http_server.h"

namespace journey {

using namespace std::chrono_literals;
using platform::ui::testkit::runMainQueueUntil;

// The program launched in this process; quit() and launch() again stand for closing the window
// and starting it anew (the home folder stays).
class Program {
public:
    Program() {
        // The program's own look: its fonts, colours and the right-to-left layout.
        if (auto* gui = qobject_cast<QApplication*>(QCoreApplication::instance())) platform::ui::look::apply(*gui);
        platform::net::URLSession::setFactory({});
        playertest::useNullOutputs();
        platform::ui::setAnimationsEnabled(false);
        platform::system::setNotificationPresenter(
            [this](const platform::system::LocalNotification& n) { notifications.push_back(n.alertBody); });
    }
    ~Program() {
        quit();
        platform::system::setNotificationPresenter({});
    }

    void launch(const app::LaunchOptions& options = {}) {
        delegate = std::make_shared<AppDelegate>();
        delegate->launchServices.startAds = [](std::function<void()>) {};
        launched = app::launch(app::Application::sharedApplication(), delegate, options);
        instance = std::make_unique<app::SingleInstance>();
        listening = instance->listen(
            [](const std::string& message) { app::openURL(app::Application::sharedApplication(), message); });
        tabs = std::dynamic_pointer_cast<platform::ui::TabBarController>(launched.window->rootViewController());
    }
    void quit() {
        if (!launched.window) return;
        if (tabs && tabs->presentedViewController()) tabs->dismissViewControllerAnimated(false);
        platform::ui::testkit::runMainQueueFor(200ms);
        instance->close();
        instance.reset();
        app::Application::sharedApplication().setDelegate(nullptr);
        tabs.reset();
        launched = {};
        delegate.reset();
        platform::ui::testkit::runMainQueueFor(200ms);
    }

    template <class T>
    std::shared_ptr<T> tabRoot(int index) const {
        auto nav = std::dynamic_pointer_cast<platform::ui::NavigationController>(tabs->viewControllers().at(index));
        return std::dynamic_pointer_cast<T>(nav->viewControllers().front());
    }
    std::shared_ptr<KTDownloadManagerViewController> downloads() const {
        return tabRoot<KTDownloadManagerViewController>(0);
    }
    std::shared_ptr<browser::KTDownloadedViewController> files() const {
        return tabRoot<browser::KTDownloadedViewController>(1);
    }
    // Taps a tab and waits until its screen is on.
    bool showTab(int index) {
        tabs->tapTab(index);
        auto root = tabRoot<platform::ui::ViewController>(index);
        return runMainQueueUntil([&] { return root->appearanceState() == platform::ui::AppearanceState::appeared; },
                                 20s);
    }
    template <class T = platform::ui::ViewController>
    std::shared_ptr<T> waitForPresented(std::chrono::milliseconds timeout = 30s) {
        std::shared_ptr<T> shown;
        runMainQueueUntil(
            [&] { return (shown = std::dynamic_pointer_cast<T>(tabs->presentedViewController())) != nullptr; },
            timeout);
        return shown;
    }
    // Runs `pellamo <url>`, which hands the URL over to this process; its exit status.
    static int handOver(const std::string& url) { return testsupport::handOverToThisProcess(url); }
    // The row of the file browser's current list with that name, if listed.
    int fileRow(const std::string& name) const {
        auto vc = files();
        for (std::size_t i = 0; i < vc->filesArray.size(); ++i)
            if (vc->filesArray[i]->fileName() == name) return static_cast<int>(i);
        return -1;
    }
    bool tapFile(const std::string& name) {
        const int row = fileRow(name);
        if (row < 0) return false;
        files()->tblViewFiles->tapRowAtIndexPath(platform::ui::IndexPath::forRow(row, 0));
        return true;
    }

    std::shared_ptr<AppDelegate> delegate;
    app::LaunchedApplication launched;
    std::unique_ptr<app::SingleInstance> instance;
    bool listening = false;
    std::shared_ptr<platform::ui::TabBarController> tabs;
    std::vector<std::string> notifications;
};

inline std::string documents() { return KTUtility::baseFilePath(); }

}  // namespace journey
