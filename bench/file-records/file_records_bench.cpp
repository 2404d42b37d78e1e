// Records for a folder of 10,000 entries: building them and reading the values of one screen of
// rows must cost little more than listing the folder, because a record computes nothing until
// it is read. Also times sorting all records by name and by type key (the type key repeats its
// MIME lookup at every comparison).

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/kt_file_model.h"
#include "platform/fs/file_manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 10000;
constexpr int kVisibleRows = 15;
constexpr int kRounds = 15;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The case-insensitive comparison the file browser sorts with.
bool lessCaseInsensitive(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

void makeFolder(const std::string& folder) {
    static const char* extensions[] = {"mp4", "pdf", "txt", "mp3", "jpg", "docx", "zip", "xlsx", "rar", "html"};
    fs::create_directories(folder);
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        if (i % 50 == 0) {
            std::snprintf(name, sizeof name, "Folder %05d", i);
            fs::create_directory(folder + "/" + name);
            std::ofstream(folder + "/" + name + "/inside.txt") << "inside";
            continue;
        }
        std::snprintf(name, sizeof name, "File %05d.%s", i, extensions[i % 10]);
        const std::string path = folder + "/" + name;
        std::ofstream(path) << std::string(100 + i % 900, 'x');
        if (i % 3 == 0) ::setxattr(path.c_str(), "user.isWatched", "true", 4, 0);
    }
}

std::vector<KTFileModel> listRecords(const std::string& folder) {
    std::vector<KTFileModel> records;
    const auto names = platform::FileManager::defaultManager().contentsOfDirectoryAtPath(folder);
    records.reserve(names->size());
    for (const auto& name : *names) records.emplace_back(folder, name);
    return records;
}

// What a row of the file browser reads.
std::size_t readRow(const KTFileModel& record) {
    std::size_t touched = record.fileName().size() + record.fileSubtitle().size() +
                          record.fileDetailedAttrText().spans.size() + record.fileIconImage().size() +
                          record.fileType().size();
    return touched + (record.isWatched() ? 1 : 0);
}

// Runs the function with the console lines of unwatched rows sent to /dev/null.
template <class F>
double timedQuietly(F&& work) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    const auto start = Clock::now();
    work();
    const double ms = millisecondsSince(start);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(null);
    ::close(saved);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string folder =
        (fs::temp_directory_path() / ("pellamo-bench-records-" + std::to_string(::getpid()))).string();
    makeFolder(folder);

    std::size_t sink = 0;
    listRecords(folder);  // warm the directory cache for both sides
    std::vector<double> bare, screen;
    for (int round = 0; round < kRounds; ++round) {
        bare.push_back(timedQuietly(
            [&] { sink += platform::FileManager::defaultManager().contentsOfDirectoryAtPath(folder)->size(); }));
        // Fresh records every round, so the visible rows compute their values each time.
        screen.push_back(timedQuietly([&] {
            const auto records = listRecords(folder);
            for (int row = 0; row < kVisibleRows; ++row) sink += readRow(records[static_cast<std::size_t>(row) * 600]);
        }));
    }
    const double bareMs = median(bare), screenMs = median(screen);
    std::printf("bare listing of %d entries: %.3f ms; listing + records + %d rows: %.3f ms\n", kEntries, bareMs,
                kVisibleRows, screenMs);
    std::printf("bench: file-records-screen-vs-listing = %.2f ratio (goal <= 2)\n", screenMs / bareMs);

    auto sortBy = [&](const std::string& key, std::vector<KTFileModel>& records, long& comparisons) {
        return timedQuietly([&] {
            std::sort(records.begin(), records.end(), [&](const KTFileModel& a, const KTFileModel& b) {
                ++comparisons;
                return lessCaseInsensitive(*a.valueForKey(key), *b.valueForKey(key));
            });
        });
    };
    long nameComparisons = 0, typeComparisons = 0;
    auto byName = listRecords(folder);
    const double nameMs = sortBy("fileName", byName, nameComparisons);
    auto byType = listRecords(folder);
    const double typeMs = sortBy("fileType", byType, typeComparisons);
    std::printf("sort by fileName: %.1f ms, %ld comparisons\n", nameMs, nameComparisons);
    std::printf(
        "sort by fileType: %.1f ms, %ld comparisons, %ld type-key reads (each a stat and a MIME lookup), "
        "%.2f us per read\n",
        typeMs, typeComparisons, 2 * typeComparisons, typeMs * 1000.0 / (2.0 * typeComparisons));
    // No goal: these figures are reported.
    std::printf("bench: file-records-sort-fileName = %.1f ms (goal none)\n", nameMs);
    std::printf("bench: file-records-sort-fileType = %.1f ms (goal none)\n", typeMs);

    fs::remove_all(folder);
    return sink == 0;
}
