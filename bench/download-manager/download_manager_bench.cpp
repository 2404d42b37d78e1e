// Ten 100 MiB downloads at once through DownloadManager, against ten
// parallel `curl -o` processes fetching the same files from the same
// loopback server in the same run; and how busy the main thread is while the
// manager transfers (the screens must stay smooth).
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "downloads/engine/download_manager.h"
#include "foundation/kt_utility.h"
#include "loopback_server.h"
#include "support/peers.h"

// Passed to posix_spawnp so each curl inherits this process's environment.
extern char** environ;

namespace {

constexpr int kDownloads = 10;
// 100 MiB, 104,857,600 bytes per file.
constexpr std::int64_t kSize = 100LL << 20;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// CPU time of the calling thread only; called on the main thread, it shows how much work that
// thread did, not how long it waited.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Starts ten curl processes at once and times from the first spawn to the last exit; the outputs
// are deleted only after the clock stops.
double curlSeconds(const bench::LoopbackServer& server, const fs::path& folder) {
    std::vector<pid_t> pids;
    const auto start = Clock::now();
    for (int i = 0; i < kDownloads; ++i) {
        const std::string out = (folder / ("curl-" + std::to_string(i) + ".bin")).string();
        const std::string url = server.url("/file/" + std::to_string(i) + ".bin");
        const char* args[] = {"curl", "-s", "-o", out.c_str(), url.c_str(), nullptr};
        pid_t pid = 0;
        // The cast only fits the char* const[] that posix_spawnp takes; a spawn that fails is
        // skipped, so the time then covers fewer downloads.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(args), environ) == 0) pids.push_back(pid);
    }
    // Waits for and reaps every child that was started.
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    for (int i = 0; i < kDownloads; ++i) fs::remove(folder / ("curl-" + std::to_string(i) + ".bin"));
    return s;
}

// Counts finished and failed downloads and quits the loop once their sum reaches `expected`; an
// invalid link counts as a failure, and progress is ignored.
struct Waiter : DownloadManagerDelegate {
    QEventLoop* loop = nullptr;
    int expected = kDownloads;
    int finished = 0, failed = 0;
    void downloadRequestDidUpdateProgress(const KTDownloadModelPtr&, std::int64_t) override {}
    void downloadRequestDidPopulatedInterruptedTasks(const std::vector<KTDownloadModelPtr>&) override {}
    void downloadRequestFinished(const KTDownloadModelPtr&, std::int64_t) override { done(finished); }
    void downloadRequestDidFailedWithError(const platform::Error& e, const KTDownloadModelPtr&, std::int64_t) override {
        std::fprintf(stderr, "download failed: %s\n", e.description.c_str());
        done(failed);
    }
    void downloadRequestDidDetectedInvalidLinkWithIndex(std::int64_t) override { done(failed); }
    void done(int& counter) {
        ++counter;
        // The check on `loop` skips quitting until one is set, but callbacks before that still
        // count.
        if (finished + failed >= expected && loop) loop->quit();
    }
};

// Wall seconds and the main thread's busy (CPU) seconds meanwhile.
std::pair<double, double> managerSeconds(const bench::LoopbackServer& server, const std::string& round) {
    auto waiter = std::make_shared<Waiter>();
    // Each call builds its own manager under an identifier that includes the round name.
    auto manager = DownloadManager::create("com.Pellamo.bench." + round, waiter);
    QEventLoop loop;
    waiter->loop = &loop;
    const auto start = Clock::now();
    // CPU time is read before the tasks are added, so the adding counts toward the main thread's
    // busy time.
    const double cpu0 = threadCpuSeconds();
    for (int i = 0; i < kDownloads; ++i)
        manager->addDownloadTask("dm-" + round + "-" + std::to_string(i) + ".bin",
                                 server.url("/file/" + std::to_string(i) + ".bin"));
    // A five-minute cap quits the loop even when the callbacks never reach the expected count.
    QTimer::singleShot(std::chrono::minutes(5), &loop, &QEventLoop::quit);
    loop.exec();
    const double busy = threadCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // A short count is only reported; the wall time is returned all the same.
    if (waiter->finished != kDownloads)
        std::fprintf(stderr, "manager: %d of %d finished\n", waiter->finished, kDownloads);
    for (int i = 0; i < kDownloads; ++i)
        fs::remove(KTUtility::baseFilePath() + "/dm-" + round + "-" + std::to_string(i) + ".bin");
    return {wall, busy};
}

// 200 files of 256 KiB from nginx through the manager (each link checked,
// then downloaded), against wget2 fetching the same list, in turns from a
// synced disk; the median of five rounds' ratios.
void manySmallFiles(const fs::path& home) {
    constexpr int kCount = 200;
    // 256 << 10 is 262,144 bytes per file.
    constexpr std::int64_t kSmall = 256 << 10;
    const fs::path served = home / "served", out = home / "wget2";
    fs::create_directories(served);
    const std::string bytes(static_cast<size_t>(kSmall), 'm');
    for (int i = 0; i < kCount; ++i)
        std::ofstream(served / ("m" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
    benchpeers::Nginx nginx(served, home / "nginx", 2);
    std::string list;
    for (int i = 0; i < kCount; ++i) list += nginx.url("/m" + std::to_string(i) + ".bin") + "\n";
    // One URL per line, the list that wget2 reads with `-i`.
    std::ofstream(home / "links.txt") << list;

    auto manager = [&](int round) {
        auto waiter = std::make_shared<Waiter>();
        waiter->expected = kCount;
        auto dm = DownloadManager::create("com.Pellamo.bench.small" + std::to_string(round), waiter);
        QEventLoop loop;
        waiter->loop = &loop;
        const auto start = Clock::now();
        for (int i = 0; i < kCount; ++i)
            dm->addDownloadTask("small-" + std::to_string(round) + "-" + std::to_string(i) + ".bin",
                                nginx.url("/m" + std::to_string(i) + ".bin"));
        QTimer::singleShot(std::chrono::minutes(5), &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (waiter->finished != kCount) std::fprintf(stderr, "manager: %d of %d finished\n", waiter->finished, kCount);
        for (int i = 0; i < kCount; ++i)
            fs::remove(KTUtility::baseFilePath() + "/small-" + std::to_string(round) + "-" + std::to_string(i) +
                       ".bin");
        // A round where not every download finished returns 0.
        return waiter->finished == kCount ? wall : 0.0;
    };
    auto wget2 = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        const auto r = benchpeers::runProcess(
            {"wget2", "-q", "--no-config", "-P", out.string(), "-i", (home / "links.txt").string()});
        // A failed wget2 run returns 0.
        return r.ok() ? r.wall : 0.0;
    };
    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < 5; ++round) {
        double m = 0, w = 0;
        for (int turn = 0; turn < 2; ++turn) {
            benchpeers::settle();
            // Alternates which side goes first: round 0 runs the manager on turn 0 and wget2 on
            // turn 1, round 1 the reverse, and so on; settle() runs before each turn.
            if ((turn == 0) == (round % 2 == 0))
                m = manager(round);
            else
                w = wget2();
        }
        ours.push_back(m);
        theirs.push_back(w);
        // wget2 time over manager time, so above 1 means the manager was faster; a failed round on
        // either side gives 0, which pulls the median down.
        ratios.push_back(m > 0 ? w / m : 0);
    }
    std::printf("200 x 256 KiB: manager [%s] s, wget2 [%s] s\n", benchpeers::list(ours).c_str(),
                benchpeers::list(theirs).c_str());
    std::printf("bench: download-manager-200x256KiB-vs-wget2 = %.2f ratio (goal >= 0.8)\n", benchpeers::median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
    // PELLAMO_HOME points at a fresh folder named by the process id, set before the application
    // and any manager are created.
    const fs::path home = fs::temp_directory_path() / ("pellamo-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    setenv("PELLAMO_HOME", home.c_str(), 1);
    {
        QCoreApplication app(argc, argv);
        // "small" runs the many-small-files race alone, for quick turns.
        if (argc > 1 && std::string(argv[1]) == "small") {
            manySmallFiles(home);
            std::error_code ec;
            fs::remove_all(home, ec);
            return 0;
        }
        // Total size in MiB: 10 × 100 MiB gives 1000; kSize is 64-bit, so the product does not
        // overflow.
        const double mib = static_cast<double>(kDownloads * kSize) / (1 << 20);
        {
            // Loopback without a limit: both sides are bound by the CPU. Ten curl
            // processes spread over ten cores; the session runs every transfer on
            // its one thread.
            bench::LoopbackServer server(kSize);
            // Both sides keep their fastest of two rounds; busyShare comes from the manager's
            // fastest round, not its least busy one.
            double curlBest = 1e9, managerBest = 1e9, busyShare = 0;
            for (int round = 0; round < 2; ++round) {
                curlBest = std::min(curlBest, curlSeconds(server, home));
                const auto [wall, busy] = managerSeconds(server, "fast" + std::to_string(round));
                if (wall < managerBest) {
                    managerBest = wall;
                    busyShare = busy / wall;
                }
            }
            std::printf("bench: download-manager-10x100MiB = %.0f MiB/s (ten curl -o: %.0f MiB/s)\n", mib / managerBest,
                        mib / curlBest);
            // curl's time over the manager's, so above 1 means the manager was faster.
            std::printf("bench: download-manager-vs-curl = %.2f ratio (goal >= 0.9)\n", curlBest / managerBest);
            std::printf("bench: download-manager-main-thread-busy = %.2f %% (goal < 5)\n", busyShare * 100);
        }
        {
            // Each connection held to 40 MiB/s (400 MiB/s in all), faster than most
            // real links: can the manager keep up with the network?
            bench::LoopbackServer server(kSize, 40LL << 20);
            // A single round each at the capped rate, with no best of two.
            const double curl = curlSeconds(server, home);
            const auto [wall, busy] = managerSeconds(server, "paced");
            std::printf("bench: download-manager-vs-curl-40MiBps-links = %.2f ratio (%.0f vs %.0f MiB/s)\n",
                        curl / wall, mib / wall, mib / curl);
            std::printf("bench: download-manager-main-thread-busy-40MiBps-links = %.2f %% (goal < 5)\n",
                        busy / wall * 100);
        }
        // The many-small-files race also runs after the large downloads, in the same home folder.
        manySmallFiles(home);
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing at exit.
    fs::remove_all(home, ec);
    return 0;
}
