/*
 * Places a finished file in its folder under a name that stays inside the folder and fits its file
 * system. Other names are tried while the move reports that the target exists.
 */
#include "downloads/engine/file_delivery.h"

#include <cerrno>

#include "foundation/kt_utility.h"
#include "platform/core/path.h"
#include "platform/fs/file_manager.h"

namespace engine {

bool pathExists(const std::string& path) { return platform::FileManager::defaultManager().fileExistsAtPath(path); }

std::string safeFileName(const std::string& fileName) {
    std::string name;
    name.reserve(fileName.size());
    for (char c : fileName) name.push_back(c == '/' || c == '\0' ? '_' : c);
    // For example, "" becomes "download" and ".." becomes "download..", so neither can name the
    // folder itself or its parent.
    if (name.empty() || name == "." || name == "..") name = "download" + name;
    return name;
}

Delivery deliverFile(const std::string& source, const std::string& folder, const std::string& fileName) {
    const std::string wanted =
        KTUtility::fittingFileName(safeFileName(fileName), KTUtility::maximumFileNameLength(folder));
    Delivery d{wanted, std::nullopt};
    for (int attempt = 0; attempt < 64; ++attempt) {
        platform::Error error;
        if (platform::FileManager::defaultManager().moveItemAtPath(
                source, platform::path::appendingPathComponent(folder, d.fileName), &error))
            return d;
        // Only a taken name is retried. Any other error ends the delivery with the name that was
        // tried.
        if (error.code != EEXIST) {
            d.error = error;
            return d;
        }
        d.fileName = KTUtility::getUniqueFileNameWithPath(platform::path::appendingPathComponent(folder, wanted));
    }
    d.error = platform::Error::posix(EEXIST);
    return d;
}

}  // namespace engine
