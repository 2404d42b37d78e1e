// Extracting a 1 GiB zip (5,000 small files and a few large ones) against `unzip -o -q`, and a
// 1 GiB rar against `unar` itself, in the same run; and the main thread's longest stall while
// the zip is extracted in the background as the browser does it, and from the tap to the end
// for a zip of 200,000 entries (the password test on a worker, then the extraction).
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <zip.h>

#include "platform/archive/progress.h"
#include "platform/archive/rar_archive.h"
#include "platform/archive/zip_archive.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/worker.h"
#include "support/archive_maker.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the wall seconds since `since` on the steady clock, which system clock changes cannot
// move; every timing in this file goes through it.
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// 5,000 small files of 4 to 60 KiB (text-like, compressible) and four large ones filling up to 1 GiB.
void makeTree(const fs::path& dir) {
    // The fixed seed gives the same sizes and bytes on every run, so the zip and rar are the same
    // from one run to the next.
    std::mt19937 rng(42);
    std::uint64_t total = 0;
    for (int i = 0; i < 5000; ++i) {
        // n runs from 4096 up to 4096 + 57343 bytes, so each small file is 4 KiB up to just under
        // 60 KiB.
        const std::size_t n = 4096 + rng() % (56 * 1024);
        std::string s(n, ' ');
        // Only the 20 letters 'a' to 't' are used, so these files compress like text, unlike the
        // large random ones.
        for (auto& c : s) c = static_cast<char>('a' + rng() % 20);
        // Files go into 50 folders d0 to d49 by i % 50; create_directories does nothing when the
        // folder already exists.
        fs::create_directories(dir / ("d" + std::to_string(i % 50)));
        testsupport::writeFile((dir / ("d" + std::to_string(i % 50)) / ("f" + std::to_string(i) + ".txt")).string(), s);
        total += n;
    }
    // What is left of 1 GiB after the small files, split four ways; e.g. 160 MiB of small files
    // leaves (1024 − 160) / 4 = 216 MiB each. This needs the small files to stay under 1 GiB,
    // which 5,000 × under 60 KiB always does.
    const std::uint64_t each = ((std::uint64_t{1} << 30) - total) / 4;
    // Seeds 7 to 10 give each large file different random bytes, which barely compress.
    for (int i = 0; i < 4; ++i)
        testsupport::writeFile((dir / ("large" + std::to_string(i) + ".bin")).string(),
                               testsupport::randomBytes(each, i + 7));
}

// Runs the main queue until `done`, ticking to measure its longest stall, in seconds.
double longestStallUntil(const bool& done) {
    // The tick measures the gap between its own runs on the main queue, so any work holding the
    // queue shows up as a long gap.
    auto last = Clock::now();
    double stall = 0;
    std::function<void()> tick = [&] {
        stall = std::max(stall, seconds(last));
        last = Clock::now();
        // The tick posts itself again only while `done` is false; `done` is read by reference, so
        // a completion handler that sets it ends both the ticking and the wait.
        if (!done) platform::dispatch::mainAsync(tick);
    };
    platform::dispatch::mainAsync(tick);
    // Gives up after ten minutes even when `done` never turns true.
    platform::dispatch::runMainUntil([&] { return done; }, std::chrono::minutes(10));
    return stall;
}

// Returns the elapsed seconds even when the command fails; a failure is only reported on stderr.
double run(const std::string& command) {
    const auto t = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return seconds(t);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The process id in the name keeps runs that happen at the same time apart.
    const fs::path root = fs::temp_directory_path() / ("bench-archive-" + std::to_string(::getpid()));
    fs::create_directories(root / "tree");
    makeTree(root / "tree");
    const std::string zipPath = (root / "big.zip").string(), rarPath = (root / "big.rar").string();
    // `run` returns elapsed time, which is above zero, so the condition always goes on to the rar
    // script; the message shows only when that script exits non-zero. `zip -1` uses the fastest
    // compression level.
    if (run("cd '" + (root / "tree").string() + "' && zip -q -r -1 '" + zipPath + "' .") > 0 &&
        std::system(("cd '" + (root / "tree").string() +
                     "' && python3 '" PELLAMO_SOURCE_DIR "/tests/platform/archive/fixtures/make_rar5.py' '" + rarPath +
                     "' $(ls)")
                        .c_str()) != 0)
        std::fprintf(stderr, "cannot make the rar\n");
    // The source tree is deleted once both archives exist, freeing its 1 GiB before the
    // extractions start.
    fs::remove_all(root / "tree");

    // Empties and recreates a folder under root and returns its path, so each extraction writes
    // into an empty folder.
    auto fresh = [&](const char* name) {
        fs::remove_all(root / name);
        fs::create_directories(root / name);
        return (root / name).string();
    };
    // The best times start high so the first std::min takes the measured value; each figure is the
    // fastest of two rounds.
    double unzipBest = 1e9, oursBest = 1e9, unarBest = 1e9, rarBest = 1e9, longestStall = 0;
    platform::dispatch::Worker work("bench.archive-extract");
    for (int round = 0; round < 2; ++round) {
        unzipBest = std::min(unzipBest, run("unzip -o -q '" + zipPath + "' -d '" + fresh("peer") + "'"));
        fs::remove_all(root / "peer");

        // Ours, in the background, with the main queue ticking to measure its longest stall.
        const std::string dest = fresh("ours");
        bool done = false;
        const auto t = Clock::now();
        // Progress is ignored here; the completion handler sets `done`, and `e` is read only when
        // `ok` is false.
        platform::archive::ZipArchive::unzipFileAtPath(
            work, zipPath, dest, [](long, long) {},
            [&](bool ok, std::optional<platform::Error> e) {
                if (!ok) std::fprintf(stderr, "zip: %s\n", e->description.c_str());
                done = true;
            });
        const double stall = longestStallUntil(done);
        // Measured after the stall loop returns, so the time includes the delivery of the
        // completion to the main queue.
        oursBest = std::min(oursBest, seconds(t));
        longestStall = std::max(longestStall, stall);
        fs::remove_all(root / "ours");

        unarBest = std::min(unarBest, run("unar -q -f -D -o '" + fresh("peer") + "' '" + rarPath + "'"));
        fs::remove_all(root / "peer");
        const std::string rdest = fresh("ours");
        const auto tr = Clock::now();
        platform::Error error;
        // The rar is opened and extracted on the main thread in one call, and its time includes
        // the opening; either failure fills `error`.
        auto archive = platform::archive::RarArchive::archiveAtPath(rarPath, &error);
        if (!archive || !archive->extractFilesTo(rdest, true, &error))
            std::fprintf(stderr, "rar: %s\n", error.description.c_str());
        rarBest = std::min(rarBest, seconds(tr));
        fs::remove_all(root / "ours");
    }

    // 200,000 entries: the browser's tap runs the password test on a worker, then extracts.
    {
        const std::string manyPath = (root / "many.zip").string();
        int err = 0;
        // ZIP_TRUNCATE rebuilds the archive each run: 200,000 one-byte entries spread over 100
        // folders, taken from a static buffer that libzip is told not to free (freep 0) and
        // written at zip_close.
        zip_t* za = zip_open(manyPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        for (int i = 0; i < 200000; ++i) {
            const std::string name = "d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt";
            zip_file_add(za, name.c_str(), zip_source_buffer(za, "x", 1, 0), 0);
        }
        zip_close(za);
        const std::string dest = fresh("ours");
        bool done = false;
        // Counts the progress deliveries, printed afterwards to show how often the extraction of
        // 200,000 entries reported back.
        long updates = 0;
        bool locked = false;
        // The password test is the worker's job; its follow-up then starts the extraction, so the
        // measured stall covers the test and the whole extraction.
        work.run(
            [&](std::stop_token) { locked = platform::archive::ZipArchive::isFilePasswordProtectedAtPath(manyPath); },
            [&] {
                if (locked) std::fprintf(stderr, "many.zip: unexpectedly protected\n");
                platform::archive::ZipArchive::unzipFileAtPath(
                    work, manyPath, dest, [&](long, long) { ++updates; },
                    [&](bool ok, std::optional<platform::Error> e) {
                        if (!ok) std::fprintf(stderr, "many.zip: %s\n", e->description.c_str());
                        done = true;
                    });
            });
        const double stall = longestStallUntil(done);
        std::printf("bench: zip-200k-entries-main-thread-longest-stall = %.1f ms (goal < 100)\n", stall * 1000);
        std::printf("bench: zip-200k-entries-progress-deliveries = %ld\n", updates);
    }
    // Everything, archives included, is removed before the results are printed.
    fs::remove_all(root);
    std::printf("bench: zip-1GiB-pellamo = %.2f s\n", oursBest);
    std::printf("bench: zip-1GiB-unzip = %.2f s\n", unzipBest);
    // Above 1 means our extraction is slower than unzip.
    std::printf("bench: zip-1GiB-vs-unzip = %.2f ratio (goal <= 1.2)\n", oursBest / unzipBest);
    std::printf("bench: rar-1GiB-pellamo = %.2f s\n", rarBest);
    std::printf("bench: rar-1GiB-unar = %.2f s\n", unarBest);
    std::printf("bench: rar-1GiB-vs-unar = %.2f ratio (goal <= 1.1)\n", rarBest / unarBest);
    std::printf("bench: zip-extract-main-thread-longest-stall = %.1f ms (goal < 100)\n", longestStall * 1000);
    return 0;
}
