// The file browser against Qt's own file list, in one run:
//  - a 10,000-entry folder, from viewDidAppear to the painted list, against a QFileSystemModel
//    shown in a QListView for the same folder (from setting its root to the painted list);
//  - the first scroll through 200 video rows: the main thread's longest stall, against the same
//    scroll through 200 plain-file rows.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QListView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/kt_downloaded_view_controller.h"
#include "foundation/kt_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/window.h"

namespace fs = std::filesystem;
using browser::KTDownloadedViewController;

namespace {

constexpr int kEntries = 10000;
constexpr int kRounds = 5;
constexpr int kScrollRows = 200;
constexpr int kScrollRounds = 3;

// A level that reports how long its appearance took, from viewDidAppear to the painted list.
class TimedLevel : public KTDownloadedViewController {
public:
    qint64 appearedNs = -1;
    void viewDidAppear(bool animated) override {
        QElapsedTimer clock;
        clock.start();
        KTDownloadedViewController::viewDidAppear(animated);
        tblViewFiles->viewport()->repaint();
        appearedNs = clock.nsecsElapsed();
    }
};

struct Screen {
    std::shared_ptr<platform::ui::Storyboard> board = platform::ui::Storyboard::create();
    std::shared_ptr<TimedLevel> level;
    std::unique_ptr<platform::ui::Window> window;

    explicit Screen(const std::string& folder) {
        browser::registerBrowserScenes(*board);
        board->registerScene(
            KTDownloadedViewController::kSceneIdentifier, [] { return std::make_shared<TimedLevel>(); },
            [](platform::ui::ViewController& vc) { browser::layOutDownloadedScene(static_cast<TimedLevel&>(vc)); });
        level = board->instantiate<TimedLevel>(KTDownloadedViewController::kSceneIdentifier);
        level->setCurrentRootPath(folder);
        window = std::make_unique<platform::ui::Window>();
        window->setRootViewController(std::make_shared<platform::ui::NavigationController>(level));
        window->makeKeyAndVisible();
        platform::dispatch::runMainUntil([&] { return level->appearedNs >= 0; }, std::chrono::seconds(120));
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void makeEntries(const std::string& folder) {
    fs::create_directories(folder);
    const char* extensions[] = {"txt", "pdf", "zip", "jpg", "mp3", "docx", "rar", "html"};
    for (int i = 0; i < kEntries; ++i)
        std::ofstream(folder + "/ملف " + std::to_string(i) + "." + extensions[i % 8]) << i;
}

// Milliseconds from setting the model's root to the painted list of every entry.
double qtListMs(const std::string& folder) {
    QFileSystemModel model;
    QListView view;
    view.resize(platform::ui::Window::kPhoneWidth, platform::ui::Window::kPhoneHeight);
    view.setModel(&model);
    view.show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    bool loaded = false;
    QObject::connect(&model, &QFileSystemModel::directoryLoaded, [&](const QString&) { loaded = true; });
    const QModelIndex root = model.setRootPath(QString::fromStdString(folder));
    view.setRootIndex(root);
    platform::dispatch::runMainUntil([&] { return loaded && model.rowCount(root) == kEntries; },
                                     std::chrono::seconds(120));
    view.viewport()->repaint();
    return clock.nsecsElapsed() / 1e6;
}

// The longest time the main thread did not turn, in milliseconds, while the table scrolls from
// top to bottom at 60 steps a second, and for half a second after.
double longestStallMs(const std::string& folder) {
    Screen screen(folder);
    auto* table = screen.level->tblViewFiles.data();
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    heartbeat.start(1);
    QTimer scroller;
    scroller.setTimerType(Qt::PreciseTimer);
    bool done = false;
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        const int end = table->contentHeight() - table->viewport()->height();
        const int next = std::min(table->contentOffset() + 48, end);
        table->setContentOffset(next);
        if (next >= end) {
            scroller.stop();
            done = true;
        }
    });
    // The scroll, then half a second for what it left to do, in the event loop itself.
    QEventLoop loop;
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        if (done) QTimer::singleShot(500, &loop, &QEventLoop::quit);
    });
    scroller.start(16);
    loop.exec();
    heartbeat.stop();
    return longest / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/pellamo-bench-browser-XXXXXX";
    const std::string home = mkdtemp(tmpl);
    setenv("PELLAMO_HOME", home.c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    platform::ui::setAnimationsEnabled(false);
    const std::string documents = KTUtility::baseFilePath();

    // Listing.
    const std::string big = documents + "/big";
    makeEntries(big);
    std::vector<double> ours, peer;
    for (int round = 0; round < kRounds; ++round) {
        peer.push_back(qtListMs(big));
        Screen screen(big);
        ours.push_back(screen.level->appearedNs / 1e6);
    }
    std::printf("browser listing of %d entries: %.1f ms, QFileSystemModel in a QListView: %.1f ms (medians of %d)\n",
                kEntries, median(ours), median(peer), kRounds);
    std::printf("bench: browser-list-10000-vs-qfilesystemmodel = %.2f ratio (goal <= 1.5)\n",
                median(ours) / median(peer));

    // First scroll: each round scrolls folders it has not shown before (the videos are hard links
    // of one file, so every path needs its own thumbnail); plain and video rounds alternate, and
    // the medians of the rounds are compared, which keeps one scheduling hiccup of a busy machine
    // from deciding the figure.
    const std::string source = home + "/source.mp4";
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -t 20 "
        "-pix_fmt yuv420p -c:v libx264 -g 50 '" +
        source + "'";
    if (std::system(command.c_str()) != 0) {
        std::printf("bench: browser-first-scroll-videos-vs-plain = failed (ffmpeg)\n");
        return 1;
    }
    auto makeFolder = [&](const std::string& folder, bool videos) {
        fs::create_directories(folder);
        for (int i = 0; i < kScrollRows; ++i) {
            const std::string n = std::to_string(1000 + i);
            if (videos)
                fs::create_hard_link(source, folder + "/video " + n + ".mp4");
            else
                std::ofstream(folder + "/file " + n + ".txt") << std::string(1000 + i, 'x');
        }
        return folder;
    };
    longestStallMs(makeFolder(documents + "/warm", false));
    std::vector<double> plainStalls, videoStalls;
    for (int round = 0; round < kScrollRounds; ++round) {
        plainStalls.push_back(longestStallMs(makeFolder(documents + "/plain" + std::to_string(round), false)));
        videoStalls.push_back(longestStallMs(makeFolder(documents + "/videos" + std::to_string(round), true)));
    }
    const double plainMs = median(plainStalls), videoMs = median(videoStalls);
    std::printf(
        "first scroll through %d rows, longest main-thread stall: videos %.1f ms, plain files %.1f ms "
        "(medians of %d)\n",
        kScrollRows, videoMs, plainMs, kScrollRounds);
    std::printf("bench: browser-first-scroll-video-stall = %.1f ms\n", videoMs);
    std::printf("bench: browser-first-scroll-plain-stall = %.1f ms\n", plainMs);
    std::printf("bench: browser-first-scroll-videos-vs-plain = %.2f ratio (goal <= 2)\n", videoMs / plainMs);

    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
