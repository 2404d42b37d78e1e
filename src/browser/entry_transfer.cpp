#include "browser/entry_transfer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "browser/browser_support.h"
#include "foundation/kt_utility.h"
#include "platform/core/path.h"
#include "platform/fs/file_tree.h"
#include "platform/log/log.h"
#include "platform/ui/image_cache.h"

namespace browser {
namespace {

struct FileNumber {
    dev_t device;
    ino_t inode;
    bool operator==(const FileNumber&) const = default;
};

std::optional<FileNumber> fileNumber(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        platform::log::nslog("Error while getting attributes: " + describeError(platform::Error::posix(errno)));
        return std::nullopt;
    }
    return FileNumber{st.st_dev, st.st_ino};
}

// The destination as the folders that really hold it: a folder reached through a link lies
// below the link's target, not below the link.
std::string resolved(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Fewer than two parts when split at "/": an empty or a relative one-word path.
bool isTooShort(const std::string& path) { return path.find('/') == std::string::npos; }

}  // namespace

bool destinationLiesInsideEntry(const std::string& entryPath, const std::string& destination,
                                const std::string& homeFolder) {
    const std::optional<FileNumber> entry = fileNumber(entryPath);
    const std::string home = withoutTrailingSeparators(homeFolder);
    for (std::string folder = withoutTrailingSeparators(resolved(destination));
         !isTooShort(folder) && folder != home && folder != "/";
         folder = platform::path::deletingLastPathComponent(folder)) {
        const std::optional<FileNumber> number = fileNumber(folder);
        if (entry && number && *number == *entry) return true;
    }
    return false;
}

std::optional<platform::Error> transferEntries(const std::vector<TransferEntry>& entries,
                                               const std::string& destination, bool copying,
                                               const platform::fs::TreeOptions& options) {
    namespace path = platform::path;
    // Something may take the chosen name between the test and the copy: then the next free
    // name is tried, a few times at most.
    constexpr int kAttempts = 8;
    std::optional<platform::Error> lastError;
    for (const TransferEntry& entry : entries) {
        if (options.stop.stop_requested()) return platform::Error::posix(ECANCELED);
        const std::string wanted = path::appendingPathComponent(destination, entry.name);
        platform::Error error;
        bool done = false;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            struct stat st;
            const std::string target =
                ::lstat(wanted.c_str(), &st) == 0
                    ? path::appendingPathComponent(destination, KTUtility::getUniqueFileNameWithPath(wanted))
                    : wanted;
            done = copying ? platform::fs::copyTree(entry.path, target, &error, options)
                           : platform::fs::moveTree(entry.path, target, &error, options);
            if (done || error.domain != platform::kPOSIXErrorDomain || error.code != EEXIST) break;
        }
        if (!copying && done) platform::ui::ImageCache::shared().remove(entry.path);  // a file that stayed keeps it
        if (!done) {
            platform::log::nslog("Error while copying file: " + describeError(error));
            lastError = error;
        }
    }
    return lastError;
}

}  // namespace browser
