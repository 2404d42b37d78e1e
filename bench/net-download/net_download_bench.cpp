// The background session against the download tools on loopback, in the
// same run and to the same disk: one 1 GiB file (time, CPU time, the
// session's peak memory) against curl, wget2, aria2c -x1 and axel; then 200
// files of 256 KiB at once against wget2 and curl --parallel. A local nginx
// serves the files. Every contender starts from a synced disk, the order
// turns from round to round, and each figure is the median of the rounds'
// ratios.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/url_session.h"
#include "support/peers.h"

namespace fs = std::filesystem;
using namespace platform::net;
using benchpeers::Clock;
using benchpeers::cpuSeconds;
using benchpeers::seconds;

namespace {

// Sizes in bytes: 1ll << 30 is 1,073,741,824 for the big file, and 256 * 1024 is 262,144 for each
// small one.
constexpr std::int64_t kBigSize = 1ll << 30;
constexpr int kSmallCount = 200;
constexpr std::int64_t kSmallSize = 256 * 1024;
constexpr int kRounds = 5;

// Writes `size` bytes in chunks of a 4 MiB block filled by a generator seeded with 42, so every
// call produces the same bytes and all small files are alike. The last chunk is cut to what is
// left, so a 256 KiB file is one write of 262,144 bytes.
void writePatternFile(const std::string& path, std::int64_t size) {
    std::vector<char> block(4 << 20);
    std::mt19937_64 rng(42);
    for (auto& b : block) b = static_cast<char>(rng());
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t done = 0; done < size;) {
        const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), size - done);
        out.write(block.data(), n);
        // Flips one bit after each chunk so consecutive chunks differ: the first write flips byte
        // 0, and the second write (done = 4,194,304) flips byte 1024.
        block[static_cast<size_t>(done / 4096) % block.size()] ^= 1;  // no two blocks alike
        done += n;
    }
}

// The second field of /proc/self/statm is resident pages, scaled by the page size. If the read
// fails, resident stays 0.
std::int64_t rssBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Moves each finished file to its place and counts the ends.
class BenchDelegate : public URLSessionDelegate {
public:
    std::string folder;
    // Renames the finished file into `folder` under the task description, which runSession sets to
    // the link's file name, such as "s3.bin".
    void didFinishDownloadingToURL(URLSession&, const std::shared_ptr<URLSessionDownloadTask>& task,
                                   const platform::URL& location) override {
        fs::rename(location.path(), folder + "/" + task->taskDescription());
    }
    // Counts every completion, failed or not, under the mutex and wakes all waiters. waitFor
    // depends on `done` reaching the number of tasks started.
    void didCompleteWithError(URLSession&, const std::shared_ptr<URLSessionTask>&,
                              const std::optional<platform::Error>& error) override {
        std::lock_guard lock(m);
        ++done;
        if (error) {
            ++failed;
            std::fprintf(stderr, "download failed: %s\n", error->description.c_str());
        }
        cv.notify_all();
    }
    // The predicate form returns at once if completions arrived before the wait began, and it
    // rechecks after spurious wakeups.
    void waitFor(int n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    int done = 0, failed = 0;
};

// Result of one session run: wall and CPU seconds, RSS growth above the starting value, and the
// number of failed tasks.
struct SessionRun {
    double wall = 0, cpu = 0;
    std::int64_t peakGrowth = 0;
    int failed = 0;
};

// Downloads the links with a fresh background session; files go to `folder`.
SessionRun runSession(const std::vector<std::string>& links, const std::string& folder, const std::string& id) {
    auto delegate = std::make_shared<BenchDelegate>();
    delegate->folder = folder;
    // Peak memory is measured as growth over this baseline. The sampler reads RSS every 20 ms, so
    // a spike shorter than that can be missed.
    const std::int64_t rss0 = rssBytes();
    std::atomic<std::int64_t> peak{rss0};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), rssBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // getrusage with RUSAGE_SELF counts CPU time for the whole process, including the sampler
    // thread and any threads the session runs.
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    const auto t0 = Clock::now();
    {
        auto session = URLSession::sessionWithConfiguration(
            URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(id), delegate);
        std::vector<std::shared_ptr<URLSessionDownloadTask>> tasks;
        for (size_t i = 0; i < links.size(); ++i) {
            auto task = session->downloadTaskWithRequest(URLRequest(*platform::URL::fromString(links[i])));
            task->setTaskDescription(fs::path(links[i]).filename().string());
            task->resume();
            tasks.push_back(task);
        }
        // Blocks until every started task has reported completion.
        delegate->waitFor(static_cast<int>(links.size()));
    }
    SessionRun run;
    run.wall = seconds(Clock::now() - t0);
    getrusage(RUSAGE_SELF, &r1);
    // Sampling stops only after CPU time and wall time are taken, so the sampler stays active for
    // the whole measured span.
    sampling = false;
    sampler.join();
    run.cpu = cpuSeconds(r1) - cpuSeconds(r0);
    run.peakGrowth = peak - rss0;
    run.failed = delegate->failed;
    return run;
}

void cleanFolder(const std::string& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// One contender of a round: what it runs and whether its files are whole.
struct Contender {
    std::string name;
    std::function<benchpeers::Run()> run;
};

// Runs the contenders `rounds` times, the order turning each round; returns
// each one's runs. A contender that fails or leaves a wrong file ends the run.
std::vector<std::vector<benchpeers::Run>> race(const std::vector<Contender>& contenders, int rounds) {
    // Runs are stored by contender index, not by start order, so runs[i][r] is contender i's run
    // in round r.
    std::vector<std::vector<benchpeers::Run>> runs(contenders.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < contenders.size(); ++k) {
            // Rotates the start order each round. With three contenders, round 1 runs indices 1,
            // 2, 0, and round 2 runs 2, 0, 1.
            const size_t i = (k + static_cast<size_t>(round)) % contenders.size();
            benchpeers::settle();
            const auto r = contenders[i].run();
            // A failed status, including the 99 or 1 set when files are wrong, ends the process.
            if (!r.ok()) {
                std::fprintf(stderr, "%s failed (status %d)\n", contenders[i].name.c_str(), r.status);
                std::exit(1);
            }
            runs[i].push_back(r);
        }
    }
    return runs;
}

// Prints each contender's median times and one line per peer: the median of
// the rounds' ratios of the peer's time to the session's (the session first).
void reportRace(const char* what, const std::vector<Contender>& contenders,
                const std::vector<std::vector<benchpeers::Run>>& runs, double goal) {
    for (size_t i = 0; i < contenders.size(); ++i) {
        std::vector<double> wall, cpu;
        for (const auto& r : runs[i]) wall.push_back(r.wall), cpu.push_back(r.cpu);
        std::printf("%s, %s: median %.2f s [%s], CPU median %.2f s [%s]\n", what, contenders[i].name.c_str(),
                    benchpeers::median(wall), benchpeers::list(wall).c_str(), benchpeers::median(cpu),
                    benchpeers::list(cpu).c_str());
    }
    // Contender 0 is the session. Each ratio is the peer's time divided by the session's time in
    // the same round, so 2.5 s against 2.0 s gives 1.25, and a goal of at least 1.0 means the
    // session is no slower.
    for (size_t i = 1; i < contenders.size(); ++i) {
        std::vector<double> ratios;
        for (size_t r = 0; r < runs[0].size(); ++r) ratios.push_back(runs[i][r].wall / runs[0][r].wall);
        std::printf("bench: %s-vs-%s = %.2f ratio (goal >= %.1f)\n", what, contenders[i].name.c_str(),
                    benchpeers::median(ratios), goal);
    }
}

// With an error_code, file_size returns the largest uintmax_t on failure, so a missing file fails
// the size match as well as the ec check.
bool sameSize(const std::string& path, std::int64_t size) {
    std::error_code ec;
    return fs::file_size(path, ec) == static_cast<std::uintmax_t>(size) && !ec;
}

}  // namespace

int main(int argc, char** argv) {
    // "session-big" or "session-small": the session's own run alone, for a
    // profiler (perf, strace, callgrind); no peers, no figures. "small": the
    // many-small-files race alone.
    std::string only = argc > 1 ? argv[1] : "";
    // "small" is cleared so the session-only branch is skipped, and smallRaceOnly then skips the
    // big race.
    const bool smallRaceOnly = only == "small";
    if (smallRaceOnly) only.clear();
    // Every tool is required, even in the session-only modes that do not run the peers.
    for (const char* tool : {"nginx", "curl", "wget2", "aria2c", "axel"}) {
        if (!benchpeers::installed(tool)) {
            std::fprintf(stderr, "net-download bench: %s is missing (bash scripts/install-deps.sh)\n", tool);
            return 1;
        }
    }
    const fs::path work = fs::temp_directory_path() / ("pellamo-bench-net-" + std::to_string(getpid()));
    const std::string served = (work / "served").string(), home = (work / "home").string(),
                      out = (work / "out").string();
    fs::create_directories(served);
    // Set before any session is created, so sessions see the work folder's home.
    setenv("PELLAMO_HOME", home.c_str(), 1);
    writePatternFile(served + "/big.bin", kBigSize);
    for (int i = 0; i < kSmallCount; ++i) writePatternFile(served + "/s" + std::to_string(i) + ".bin", kSmallSize);
    int failures = 0;
    {
        // The block ends the server object before the work folder is removed.
        benchpeers::Nginx nginx(served, work / "nginx", 2);
        if (!only.empty()) {
            std::vector<std::string> links;
            if (only == "session-big") links.push_back(nginx.url("/big.bin"));
            for (int i = 0; only == "session-small" && i < kSmallCount; ++i)
                links.push_back(nginx.url("/s" + std::to_string(i) + ".bin"));
            fs::create_directories(out);
            // When the variable is set, the process prints its pid and stops itself with SIGSTOP.
            // It resumes on SIGCONT, for example once a profiler is attached.
            const char* go = getenv("PELLAMO_BENCH_SIGNAL");  // a profiler attaches to the session's run alone
            if (go) std::printf("ready %d\n", getpid()), std::fflush(stdout), kill(getpid(), SIGSTOP);
            // Any other argument leaves links empty, so no task starts and waitFor(0) returns at
            // once.
            const auto s = runSession(links, out, "bench." + only);
            std::printf("%s: %.2f s, %.2f s CPU, %d failed\n", only.c_str(), s.wall, s.cpu, s.failed);
            fs::remove_all(work);
            return s.failed ? 1 : 0;
        }
        const std::string bigLink = nginx.url("/big.bin");
        const std::string bigOut = out + "/big.bin";

        // One big file.
        std::int64_t peakGrowth = 0;
        // Shared by both races so each session gets a fresh identifier: bench.big.0 through
        // bench.big.4, then bench.small.5 onward, or bench.small.0 onward when only the small race
        // runs.
        int sessionRound = 0;
        if (!smallRaceOnly) {
            // The returned lambda copies args because it outlives this call. A run that exits
            // successfully but leaves a file of the wrong size gets status 99, which makes race
            // stop.
            auto peer = [&](std::vector<std::string> args) {
                return [&, args] {
                    cleanFolder(out);
                    auto r = benchpeers::runProcess(args, out);
                    if (r.ok() && !sameSize(bigOut, kBigSize)) r.status = 99;
                    return r;
                };
            };
            const std::vector<Contender> big = {
                {"session",
                 [&] {
                     cleanFolder(out);
                     const auto s = runSession({bigLink}, out, "bench.big." + std::to_string(sessionRound++));
                     peakGrowth = std::max(peakGrowth, s.peakGrowth);
                     // The session's status is 1 if any task failed or the file is not exactly 1
                     // GiB.
                     return benchpeers::Run{s.wall, s.cpu, s.failed || !sameSize(bigOut, kBigSize) ? 1 : 0};
                 }},
                {"curl", peer({"curl", "-s", "-o", bigOut, bigLink})},
                {"wget2", peer({"wget2", "-q", "--no-config", "-O", bigOut, bigLink})},
                {"aria2c-x1",
                 peer({"aria2c", "-q", "-x1", "-s1", "--allow-overwrite=true", "-d", out, "-o", "big.bin", bigLink})},
                {"axel", peer({"axel", "-q", "-o", bigOut, bigLink})},
            };
            const auto bigRuns = race(big, kRounds);
            reportRace("download-1GiB", big, bigRuns, 1.0);
            std::vector<double> cpuRatios;
            // Index 2 is wget2 in the list above. The ratio is session CPU over wget2 CPU, paired
            // by round.
            for (int r = 0; r < kRounds; ++r) cpuRatios.push_back(bigRuns[0][r].cpu / bigRuns[2][r].cpu);
            std::printf("bench: download-1GiB-cpu-vs-wget2 = %.2f ratio (goal <= 1.0)\n",
                        benchpeers::median(cpuRatios));
            // peakGrowth is the largest growth over all session rounds. For example, 25,165,824
            // bytes / 1,048,576 gives 24.0 MiB.
            std::printf("bench: download-1GiB-peak-memory = %.1f MiB (goal <= 32)\n",
                        static_cast<double>(peakGrowth) / (1 << 20));
        }

        // Many small files at once.
        std::vector<std::string> links;
        std::string config, list;
        for (int i = 0; i < kSmallCount; ++i) {
            const std::string name = "s" + std::to_string(i) + ".bin";
            links.push_back(nginx.url("/" + name));
            // curl's config pairs each url with an output path, and links.txt lists one link per
            // line for wget2's -i.
            config += "url = \"" + links.back() + "\"\noutput = \"" + out + "/" + name + "\"\n";
            list += links.back() + "\n";
        }
        std::ofstream(work / "curl.cfg") << config;
        std::ofstream(work / "links.txt") << list;
        // Checks every expected file by name and size. One missing or short file fails the run.
        auto allThere = [&] {
            for (const auto& l : links)
                if (!sameSize(out + "/" + fs::path(l).filename().string(), kSmallSize)) return false;
            return true;
        };
        auto smallPeer = [&](std::vector<std::string> args) {
            return [&, args] {
                cleanFolder(out);
                auto r = benchpeers::runProcess(args, out);
                if (r.ok() && !allThere()) r.status = 99;
                return r;
            };
        };
        const std::vector<Contender> small = {
            {"session",
             [&] {
                 cleanFolder(out);
                 const auto s = runSession(links, out, "bench.small." + std::to_string(sessionRound++));
                 // Adds up session task failures from the small race for the exit status.
                 failures += s.failed;
                 return benchpeers::Run{s.wall, s.cpu, s.failed || !allThere() ? 1 : 0};
             }},
            {"wget2", smallPeer({"wget2", "-q", "--no-config", "-P", out, "-i", (work / "links.txt").string()})},
            {"curl-parallel", smallPeer({"curl", "-s", "--parallel", "-K", (work / "curl.cfg").string()})},
        };
        // Each contender downloads all 200 files per round, with the same turning order and
        // pairing by round as the big race.
        reportRace("download-200x256KiB", small, race(small, kRounds), 1.0);
    }
    fs::remove_all(work);
    return failures ? 1 : 0;
}
