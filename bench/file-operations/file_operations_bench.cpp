// The file browser's work on a folder of about 1 GiB (four large files and 5,000 small ones),
// against the shell's tools in the same run: a copy through the folder picker's operation
// against `cp -r`, a move within one file system against `mv`, and a delete against `rm -r`.
// Each side runs three times, in turns, after the page cache has been written back; the medians
// are compared.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "browser/entry_transfer.h"
#include "platform/fs/file_tree.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLargeFiles = 4;
constexpr std::size_t kLargeSize = std::size_t{240} << 20;
constexpr int kSmallFiles = 5000;
constexpr std::size_t kSmallSize = 12 << 10;
constexpr int kRounds = 3;

void makeFolder(const std::string& folder) {
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int f = 0; f < kLargeFiles; ++f) {
        fs::create_directories(folder);
        std::ofstream out(folder + "/large-" + std::to_string(f) + ".mp4", std::ios::binary);
        for (std::size_t written = 0; written < kLargeSize; written += chunk.size()) out << chunk;
    }
    const std::string small = chunk.substr(0, kSmallSize);
    for (int i = 0; i < kSmallFiles; ++i) {
        const std::string sub = folder + "/part-" + std::to_string(i / 500);
        if (i % 500 == 0) fs::create_directories(sub);
        std::ofstream(sub + "/small-" + std::to_string(i) + ".txt", std::ios::binary) << small;
    }
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double timed(const std::function<void()>& work) {
    ::sync();
    const auto start = Clock::now();
    work();
    ::sync();  // both sides pay for writing back what they wrote
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* name, const char* peer, const std::vector<double>& ours, const std::vector<double>& theirs,
            const char* goal) {
    const double a = median(ours), b = median(theirs);
    std::printf("%s: %.1f ms, %s: %.1f ms\n", name, a, peer, b);
    std::printf("bench: %s = %.2f ratio (goal %s)\n", name, a / b, goal);
}

}  // namespace

int main() {
    const char* tmp = std::getenv("PELLAMO_BENCH_DIR");
    const std::string root = std::string(tmp ? tmp : fs::temp_directory_path().string()) + "/pellamo-bench-files-" +
                             std::to_string(::getpid());
    ::setenv("PELLAMO_HOME", root.c_str(), 1);
    const std::string docs = root + "/Documents";
    const std::string source = docs + "/folder";
    makeFolder(source);
    fs::create_directories(docs + "/ours");
    fs::create_directories(docs + "/theirs");
    const std::vector<browser::TransferEntry> entry{{source, "folder"}};

    std::vector<double> copyOurs, copyTheirs, moveOurs, moveTheirs, deleteOurs, deleteTheirs;
    for (int round = 0; round < kRounds; ++round) {
        copyOurs.push_back(timed([&] {
            if (browser::transferEntries(entry, docs + "/ours", true)) std::exit(1);
        }));
        copyTheirs.push_back(timed([&] { run("cp -r '" + source + "' '" + docs + "/theirs/folder'"); }));

        // Moves of the fresh copies into a sibling folder, and back.
        const std::vector<browser::TransferEntry> copied{{docs + "/ours/folder", "folder"}};
        fs::create_directories(docs + "/ours/moved");
        fs::create_directories(docs + "/theirs/moved");
        moveOurs.push_back(timed([&] {
            if (browser::transferEntries(copied, docs + "/ours/moved", false)) std::exit(1);
        }));
        moveTheirs.push_back(timed([&] { run("mv '" + docs + "/theirs/folder' '" + docs + "/theirs/moved/folder'"); }));

        deleteOurs.push_back(timed([&] {
            if (!platform::fs::removeTree(docs + "/ours/moved/folder")) std::exit(1);
        }));
        deleteTheirs.push_back(timed([&] { run("rm -r '" + docs + "/theirs/moved/folder'"); }));
    }
    report("folder-copy-1GiB-vs-cp", "cp -r", copyOurs, copyTheirs, "<= 1.2");
    report("folder-move-vs-mv", "mv", moveOurs, moveTheirs, "<= 2");
    report("folder-delete-vs-rm", "rm -r", deleteOurs, deleteTheirs, "<= 1.5");
    fs::remove_all(root);
    return 0;
}
