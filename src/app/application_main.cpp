#include "app/application_main.h"

#include <QApplication>
#include <QEvent>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "app/audio_session.h"
#include "app/background_events.h"
#include "app/first_frame_reporter.h"
#include "app/main_storyboard.h"
#include "app/single_instance.h"
#include "foundation/kt_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/worker.h"
#include "platform/fs/temporaries.h"
#include "platform/ui/application_state.h"
#include "platform/ui/look.h"
#include "platform/ui/window.h"

namespace app {
namespace {

// How long a process waits for a Pellamo that holds the home folder's claim to start listening.
constexpr std::chrono::seconds kStartingInstanceWait{10};

// Qt's own options that take a value (the value is not a URL).
bool takesValue(const char* option) {
    static const std::set<std::string> options{
        "-platform",   "-platformpluginpath", "-platformtheme", "-plugin",       "-display", "-style",
        "-stylesheet", "-qwindowgeometry",    "-qwindowicon",   "-qwindowtitle", "-session"};
    return options.count(option) != 0;
}

struct Arguments {
    std::optional<std::string> url;
    bool help = false;
};

Arguments parse(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
            args.help = true;
        else if (a[0] == '-')
            i += takesValue(a) ? 1 : 0;
        else if (!args.url)
            args.url = a;
    }
    return args;
}

// The home folder is named by the environment and read afresh at every use; a relative one is
// made absolute once, at start, so that it names the same folder for tools that run in other
// folders (the rar extractor runs in its staging folder).
void makeHomeAbsolute() {
    for (const char* name : {"PELLAMO_HOME", "XDG_DATA_HOME"}) {
        const char* value = std::getenv(name);
        if (!value || !*value || value[0] == '/') continue;
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(value, ec);
        if (!ec) ::setenv(name, absolute.lexically_normal().string().c_str(), 1);
    }
}

bool hasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

}  // namespace

LaunchEnvironment LaunchEnvironment::standard() {
    return LaunchEnvironment{app::hasPendingEventsForBackgroundSession, makeMainStoryboard};
}

LaunchedApplication launch(Application& application, std::shared_ptr<ApplicationDelegate> delegate,
                           const LaunchOptions& options, const LaunchEnvironment& environment) {
    application.setDelegate(delegate);
    if (environment.hasPendingEventsForBackgroundSession &&
        environment.hasPendingEventsForBackgroundSession(kDownloadsBackgroundSessionIdentifier))
        delegate->handleEventsForBackgroundURLSession(application, kDownloadsBackgroundSessionIdentifier, [] {});

    LaunchedApplication launched;
    launched.window = std::make_unique<platform::ui::Window>();
    launched.storyboard = environment.makeStoryboard();
    launched.window->setRootViewController(launched.storyboard->instantiateInitialViewController());
    delegate->window = launched.window.get();

    delegate->didFinishLaunchingWithOptions(application, options);
    launched.window->makeKeyAndVisible();
    delegate->applicationDidBecomeActive(application);

    std::weak_ptr<ApplicationDelegate> weak = delegate;
    auto previous = std::make_shared<platform::ui::ApplicationState>(platform::ui::ApplicationState::active);
    launched.stateObservation = platform::ui::ApplicationStateCenter::shared().observe(
        [weak, previous, &application](platform::ui::ApplicationState state) {
            auto d = weak.lock();
            if (!d) return;
            using platform::ui::ApplicationState;
            const ApplicationState was = *previous;
            *previous = state;
            switch (state) {
                case ApplicationState::active:
                    if (was == ApplicationState::background) d->applicationWillEnterForeground(application);
                    d->applicationDidBecomeActive(application);
                    break;
                case ApplicationState::inactive:
                    if (was == ApplicationState::active) d->applicationWillResignActive(application);
                    if (was == ApplicationState::background) d->applicationWillEnterForeground(application);
                    break;
                case ApplicationState::background:
                    if (was == ApplicationState::active) d->applicationWillResignActive(application);
                    d->applicationDidEnterBackground(application);
                    break;
            }
        });

    if (auto it = options.find(kLaunchOptionsURLKey); it != options.end()) openURL(application, it->second);
    return launched;
}

void openURL(Application& application, const std::string& url) {
    if (auto d = application.delegate()) d->openURL(application, url, "", {});
}

int ApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<ApplicationDelegate>()>& makeDelegate) {
    makeHomeAbsolute();
    const Arguments args = parse(argc, argv);
    if (args.help) {
        std::puts(
            "Usage: pellamo [URL]\n"
            "Starts Pellamo, or hands the URL to the Pellamo that is running.");
        return 0;
    }
    // One Pellamo per home folder: hand the URL (or "show yourself") to the running one, or claim
    // the home folder. A claim held elsewhere without a socket yet is a Pellamo that is starting.
    const std::string socket = SingleInstance::socketPath();
    SingleInstance instance(socket);
    const auto deadline = std::chrono::steady_clock::now() + kStartingInstanceWait;
    for (;;) {
        const SingleInstance::HandOff handOff = SingleInstance::handOff(socket, args.url.value_or(""));
        if (handOff == SingleInstance::HandOff::delivered) return 0;
        if (handOff == SingleInstance::HandOff::notTaken) {
            std::fprintf(
                stderr, "pellamo: the Pellamo running on this home folder did not answer (%s); not starting another.\n",
                socket.c_str());
            return 1;
        }
        const SingleInstance::Claim claim = instance.claim();
        if (claim == SingleInstance::Claim::taken) break;
        if (claim == SingleInstance::Claim::failed) {
            std::fprintf(stderr, "pellamo: cannot lock %s: %s\n", SingleInstance::lockPath(socket).c_str(),
                         std::strerror(errno));
            return 1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(
                stderr,
                "pellamo: another Pellamo holds this home folder but takes no links (%s); not starting another.\n",
                socket.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "pellamo: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                     "Run it in a graphical session, under xvfb-run, or with QT_QPA_PLATFORM=offscreen.\n");
        return 2;
    }

    // The players' media role goes into the environment while this is the only thread.
    AudioSession::prepareProcessEnvironment(AudioSessionCategory::playback);
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName("Pellamo");
    QApplication::setDesktopFileName("pellamo");
    platform::ui::look::apply(qtApplication);

    Application& application = Application::sharedApplication();
    LaunchOptions options;
    if (args.url) options[kLaunchOptionsURLKey] = *args.url;

    // Listen before launching, so that a URL sent meanwhile waits in the event loop.
    LaunchedApplication* running = nullptr;
    const bool listening = instance.listen([&](const std::string& message) {
        if (running && running->window) {
            running->window->raise();
            running->window->activateWindow();
        }
        if (!message.empty()) openURL(application, message);
    });
    if (!listening) {
        std::fprintf(stderr, "pellamo: cannot take links from other programs at %s; not starting.\n", socket.c_str());
        return 1;
    }

    // Temporaries that an extraction or a copy cut short by a quit, a kill or a crash left in the
    // Documents tree are removed, on a thread of their own while the window comes up.
    platform::fs::TemporarySweep sweep(KTUtility::baseFilePath());

    std::unique_ptr<FirstFrameReporter> firstFrame;
    LaunchedApplication launched = launch(application, makeDelegate(), options);
    running = &launched;
    // For the start-up benchmark: end after the first frame.
    if (std::getenv("PELLAMO_EXIT_AFTER_FIRST_FRAME")) {
        firstFrame = std::make_unique<FirstFrameReporter>(launched.window.get());
        qtApplication.installEventFilter(firstFrame.get());
    }
    QObject::connect(&qtApplication, &QApplication::aboutToQuit, [&application] {
        if (auto d = application.delegate()) d->applicationWillTerminate(application);
        // Background work stops at its next step, leaving nothing half-made, before anything
        // it uses is torn down.
        platform::dispatch::Worker::joinAll();
    });
    const int status = QApplication::exec();
    platform::dispatch::drainMainQueue();
    running = nullptr;
    instance.close();  // while the Qt application still exists; the claim goes with `instance`
    return status;
}

}  // namespace app
