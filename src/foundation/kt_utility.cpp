#include "foundation/kt_utility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/core/home.h"
#include "platform/core/path.h"

namespace {

constexpr std::int64_t kKB = 1024;
constexpr std::int64_t kMB = 1024 * 1024;
constexpr std::int64_t kGB = 1024 * 1024 * 1024;

constexpr std::size_t kDefaultNameMax = 255;

// The first `limit` bytes of the text, less the start of a UTF-8 character that would be cut.
std::string cutAtCharacter(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// base + tail within the limit, the base shortened when needed; "" when the tail leaves no room.
std::string fitBase(const std::string& base, const std::string& tail, std::size_t limit) {
    if (tail.size() >= limit) return "";
    const std::string cut = cutAtCharacter(base, limit - tail.size());
    return cut.empty() ? "" : cut + tail;
}

// The candidate name `base` + `counter` + `suffix` shortened to the limit.
std::string fittingCandidate(const std::string& base, const std::string& counter, const std::string& suffix,
                             std::size_t limit) {
    if (base.size() + counter.size() + suffix.size() <= limit) return base + counter + suffix;
    std::string fitted = fitBase(base, counter + suffix, limit);
    // An extension too long to keep: the whole name is shortened instead.
    if (fitted.empty()) fitted = fitBase(base + suffix, counter, limit);
    return fitted.empty() ? cutAtCharacter(base + counter + suffix, limit) : fitted;
}

bool existsAt(const std::string& p) {
    struct stat st;
    // lstat: a dangling symbolic link still takes the name.
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

const std::string& KTUtility::baseFilePath() {
    // Function-local statics are initialised once, thread-safely.
    static const std::string path = [] {
        std::string p = platform::path::appendingPathComponent(platform::homeDirectory(), "Documents");
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        return p;
    }();
    return path;
}

const std::string& KTUtility::DownloadCompletedNotif() {
    static const std::string name = platform::bundleIdentifier() + ".DownloadCompletedNotif";
    return name;
}

std::string KTUtility::getUniqueFileNameWithPath(const std::string& wanted) {
    namespace p = platform::path;
    // No file name holds a NUL: the file system would see the name cut short there, so every
    // candidate would look taken.
    std::string path = wanted;
    path.erase(std::remove(path.begin(), path.end(), '\0'), path.end());
    const std::string name = p::lastPathComponent(path);
    const std::string ext = p::pathExtension(name);
    const std::string base = p::deletingPathExtension(name);
    const std::string folder = p::deletingLastPathComponent(path);
    const std::string suffix = ext.empty() ? "" : "." + ext;
    const std::size_t limit = maximumFileNameLength(folder);

    std::string counter;
    for (std::uint64_t n = 0;;) {
        const std::string candidate = fittingCandidate(base, counter, suffix, limit);
        if (!existsAt(folder + "/" + candidate)) return candidate;
        ++n;
        counter = "(" + std::to_string(n) + ")";
    }
}

std::size_t KTUtility::maximumFileNameLength(const std::string& folder) {
    errno = 0;
    const long max = ::pathconf(folder.empty() ? "/" : folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : kDefaultNameMax;
}

std::string KTUtility::fittingFileName(const std::string& name, std::size_t limit) {
    const std::string ext = platform::path::pathExtension(name);
    if (ext.empty() || name.find('/') != std::string::npos) return fittingCandidate(name, "", "", limit);
    return fittingCandidate(name.substr(0, name.size() - ext.size() - 1), "", "." + ext, limit);
}

std::string KTUtility::calculateUnit(std::int64_t bytes) {
    if (bytes >= kGB) return "GB";
    if (bytes >= kMB) return "MB";
    if (bytes >= kKB) return "KB";
    return "Bytes";
}

float KTUtility::calculateFileSizeInUnit(std::int64_t bytes) {
    const double b = static_cast<double>(bytes);
    if (bytes >= kGB) return static_cast<float>(b * (1.0 / kGB));
    if (bytes >= kMB) return static_cast<float>(b * (1.0 / kMB));
    if (bytes >= kKB) return static_cast<float>(b * (1.0 / kKB));
    return static_cast<float>(b);
}
