// The downloads list on screen with 1,000 records, ten of which transfer from a loopback server:
// how busy the main thread is per second of transfer, against the same ten transfers reported to
// a delegate that does nothing (the engine alone) in the same run; and how many row cells are
// configured per progress report, against the rows on screen.
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <string>

#include "downloads/screens/downloads_scenes.h"
#include "downloads/screens/kt_download_manager_view_controller.h"
#include "downloads/screens/kt_downloading_cell.h"
#include "downloads/screens/list_test_support.h"
#include "foundation/kt_utility.h"
#include "loopback_server.h"
#include "platform/ui/index_path.h"
#include "platform/ui/look.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 1000;
constexpr int kTransfers = 10;
constexpr int kRounds = 2;
constexpr std::int64_t kSize = 60LL << 20;
constexpr std::int64_t kRate = 6LL << 20;  // bytes per second per transfer: about ten seconds each

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class BenchList : public KTDownloadManagerViewController {
public:
    void downloadRequestDidUpdateProgress(const KTDownloadModelPtr& model, std::int64_t index) override {
        ++reports;
        KTDownloadManagerViewController::downloadRequestDidUpdateProgress(model, index);
    }
    void downloadRequestFinished(const KTDownloadModelPtr& model, std::int64_t index) override {
        ++finished;
        KTDownloadManagerViewController::downloadRequestFinished(model, index);
    }
    void downloadRequestDidFailedWithError(const platform::Error& error, const KTDownloadModelPtr& model,
                                           std::int64_t index) override {
        std::fprintf(stderr, "transfer failed: %s\n", error.description.c_str());
        ++failed;
        KTDownloadManagerViewController::downloadRequestDidFailedWithError(error, model, index);
    }
    int reports = 0, finished = 0, failed = 0;
};

struct Quiet : DownloadManagerDelegate {
    int finished = 0, failed = 0;
    void downloadRequestDidUpdateProgress(const KTDownloadModelPtr&, std::int64_t) override {}
    void downloadRequestDidPopulatedInterruptedTasks(const std::vector<KTDownloadModelPtr>&) override {}
    void downloadRequestFinished(const KTDownloadModelPtr&, std::int64_t) override { ++finished; }
    void downloadRequestDidFailedWithError(const platform::Error&, const KTDownloadModelPtr&, std::int64_t) override {
        ++failed;
    }
};

// A port that takes connections and never answers: the link checks of the paused records wait
// there until their pause cancels them.
class SilentPort {
public:
    SilentPort() { fd_ = bench::listenOnLoopback(4096, port_); }
    ~SilentPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct Run {
    double wall = 0, busy = 0;
    double share() const { return wall > 0 ? busy / wall : 0; }
};

// Adds the ten transfers and turns the main queue until they are over; measures from the adds on.
template <class Done>
Run transfer(DownloadManager& manager, const bench::LoopbackServer& server, const std::string& round, Done done) {
    for (int i = 0; i < kTransfers; ++i)
        manager.addDownloadTask(round + "-" + std::to_string(i) + ".bin", server.url("/file/" + std::to_string(i)));
    // From here on: the transfers (their checks, progress and finish), not the adding.
    const auto start = Clock::now();
    const double cpu0 = threadCpuSeconds();
    platform::ui::testkit::runMainQueueUntil(done, std::chrono::minutes(3));
    Run r;
    r.busy = threadCpuSeconds() - cpu0;
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path home = fs::temp_directory_path() / ("pellamo-bench-list-" + std::to_string(::getpid()));
    fs::create_directories(home);
    setenv("PELLAMO_HOME", home.c_str(), 1);
    int rc = 0;
    {
        QApplication app(argc, argv);
        platform::ui::look::apply(app);
        bench::LoopbackServer server(kSize, kRate);

        // The engine alone: the same transfers, reported to a delegate that does nothing. Each side
        // runs twice and keeps its quieter round (other work on the machine only adds).
        Run alone{1, 1};
        for (int round = 0; round < kRounds; ++round) {
            auto quiet = std::make_shared<Quiet>();
            auto manager = DownloadManager::create("com.Pellamo.bench.alone" + std::to_string(round), quiet);
            const Run r = transfer(*manager, server, "alone" + std::to_string(round),
                                   [&] { return quiet->finished + quiet->failed >= kTransfers; });
            if (r.share() < alone.share()) alone = r;
        }

        // The list on screen: 990 paused records, then the ten transfers at the end, scrolled to.
        auto storyboard = platform::ui::Storyboard::create("Main");
        registerDownloadsScenes(*storyboard);
        storyboard->registerScene(
            KTDownloadManagerViewController::kSceneIdentifier, [] { return std::make_shared<BenchList>(); },
            [](platform::ui::ViewController& list) { screenstest::layOutCountingList(list); });
        auto list = storyboard->instantiate<BenchList>(KTDownloadManagerViewController::kSceneIdentifier);
        auto nav = std::make_shared<platform::ui::NavigationController>(list);
        platform::ui::Window window;
        window.setRootViewController(nav);
        window.makeKeyAndVisible();
        platform::ui::testkit::runMainQueueFor(std::chrono::milliseconds(200));
        auto manager = list->downloadManager();
        SilentPort silent;
        const std::string nowhere = "http://127.0.0.1:" + std::to_string(silent.port()) + "/paused-";
        for (int i = 0; i < kRecords - kTransfers; ++i) {
            manager->addDownloadTask("paused-" + std::to_string(i) + ".pdf", nowhere + std::to_string(i) + ".pdf");
            manager->pauseDownloadTaskAtIndex(i);
        }
        platform::ui::testkit::runMainQueueFor(std::chrono::milliseconds(500));
        auto& table = *list->tableView();

        Run shown{1, 1};
        int visibleRows = 0;
        double perReport = 0;
        int reports = 0;
        for (int round = 0; round < kRounds; ++round) {
            screenstest::CountingCell::configurations = 0;
            list->reports = 0;
            list->finished = list->failed = 0;
            bool scrolled = false;
            const Run r = transfer(*manager, server, "list" + std::to_string(round), [&] {
                if (!scrolled && table.numberOfRowsInSection(0) == kRecords) {
                    table.scrollToRowAtIndexPath(platform::ui::IndexPath::forRow(kRecords - 1, 0),
                                                 platform::ui::ScrollPosition::bottom, false);
                    visibleRows = static_cast<int>(table.indexPathsForVisibleRows().size());
                    screenstest::CountingCell::configurations = 0;
                    list->reports = 0;
                    scrolled = true;
                }
                return list->finished + list->failed >= kTransfers;
            });
            if (list->finished != kTransfers) {
                std::fprintf(stderr, "list: %d of %d transfers finished\n", list->finished, kTransfers);
                rc = 1;
            }
            if (r.share() < shown.share()) shown = r;
            reports += list->reports;
            if (list->reports)
                perReport =
                    std::max(perReport, static_cast<double>(screenstest::CountingCell::configurations) / list->reports);
        }

        std::printf(
            "bench: downloads-list-progress-reports = %d reports (%d transfers, %d records, %d rows on screen)\n",
            reports / kRounds, kTransfers, kRecords, visibleRows);
        std::printf("bench: downloads-list-main-thread-busy = %.2f %% (goal < 5)\n", shown.share() * 100);
        std::printf("bench: downloads-list-main-thread-busy-engine-alone = %.2f %% (goal none)\n", alone.share() * 100);
        std::printf("bench: downloads-list-configurations-per-report = %.2f configurations (goal <= %d)\n", perReport,
                    visibleRows);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
