/*
 * Implements FileManager over POSIX calls and std::filesystem, with one shared instance from
 * defaultManager. Each failure goes through fail, which stores a POSIX error in the optional
 * Error* and returns false, so call sites can write `return fail(...)` or `ok || fail(...)`.
 * Queries return std::nullopt on failure. Remove, copy and move pass straight to the tree
 * functions of file_tree.
 */
#include "platform/fs/file_manager.h"

#include "platform/fs/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <utility>

namespace platform {
namespace {

namespace stdfs = std::filesystem;

bool fail(Error* error, int errnum) {
    if (error) *error = Error::posix(errnum);
    return false;
}

// A failing error_code whose value is 0 becomes EIO, so the caller never receives errno 0 as a
// failure.
bool fail(Error* error, const std::error_code& ec) { return fail(error, ec.value() ? ec.value() : EIO); }

std::chrono::system_clock::time_point toTimePoint(const struct statx_timestamp& ts) {
    using namespace std::chrono;
    // Seconds and nanoseconds are summed before the cast, so tv_sec 10 with tv_nsec 500000000
    // gives 10.5 s after the epoch.
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

// Only the type bits are tested, so devices, pipes and sockets all become other.
FileType typeOf(mode_t mode) {
    if (S_ISREG(mode)) return FileType::regular;
    if (S_ISDIR(mode)) return FileType::directory;
    if (S_ISLNK(mode)) return FileType::symbolicLink;
    return FileType::other;
}

}  // namespace

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

bool FileManager::fileExistsAtPath(const std::string& path) const {
    bool isDirectory = false;
    return fileExistsAtPath(path, isDirectory);
}

bool FileManager::fileExistsAtPath(const std::string& path, bool& isDirectory) const {
    struct stat st;
    // The empty path is refused before stat, and isDirectory is reset on every failure so the
    // caller never reads a stale value.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        isDirectory = false;
        return false;
    }
    isDirectory = S_ISDIR(st.st_mode);
    return true;
}

std::optional<FileAttributes> FileManager::attributesOfItemAtPath(const std::string& path, Error* error) const {
    struct statx sx {};
    // STATX_BTIME is only requested; the kernel sets it in stx_mask only when the file system
    // delivered a birth time.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        fail(error, errno);
        return std::nullopt;
    }
    FileAttributes attributes;
    attributes.type = typeOf(sx.stx_mode);
    attributes.size = static_cast<std::int64_t>(sx.stx_size);
    attributes.modificationDate = toTimePoint(sx.stx_mtime);
    attributes.creationDateIsBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
    attributes.creationDate =
        attributes.creationDateIsBirthTime ? toTimePoint(sx.stx_btime) : attributes.modificationDate;
    return attributes;
}

std::optional<FileSystemAttributes> FileManager::attributesOfFileSystemForPath(const std::string& path,
                                                                               Error* error) const {
    struct statvfs sv {};
    if (::statvfs(path.c_str(), &sv) != 0) {
        fail(error, errno);
        return std::nullopt;
    }
    // Both counts are in units of f_frsize and are widened before multiplying. For example, 1000
    // available blocks of 4096 bytes give 4096000 free bytes.
    return FileSystemAttributes{static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize,
                                static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize};
}

std::optional<std::uint64_t> FileManager::allocatedSizeOfDirectoryAtPath(const std::string& path, Error* error) const {
    struct stat top;
    if (::stat(path.c_str(), &top) != 0) {
        fail(error, errno);
        return std::nullopt;
    }
    if (!S_ISDIR(top.st_mode)) {
        fail(error, ENOTDIR);
        return std::nullopt;
    }
    std::error_code ec;
    stdfs::recursive_directory_iterator it(path, stdfs::directory_options::skip_permission_denied, ec);
    if (ec) {
        fail(error, ec);
        return std::nullopt;
    }
    std::uint64_t total = 0;
    std::set<std::pair<dev_t, ino_t>> linked;  // files with more than one name, counted once
    // increment(ec) reports a failed step through ec instead of throwing.
    for (const stdfs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;  // an entry vanished or a sub-folder became unreadable mid-walk: keep the sum so far
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Only files with several names are remembered. emplace fails for a (device, inode) pair
        // already seen, so the repeat is skipped.
        if (st.st_nlink > 1 && !linked.emplace(st.st_dev, st.st_ino).second) continue;
        // st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks give
        // 4096 bytes, and a sparse file counts only what is allocated.
        total += static_cast<std::uint64_t>(st.st_blocks) * 512u;
    }
    return total;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(const std::string& path,
                                                                               Error* error) const {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        fail(error, errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on error, so errno is cleared first and saved
    // before closedir can change it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError) {
        fail(error, readError);
        return std::nullopt;
    }
    return names;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error) const {
    // The 0755 mode is still reduced by the process's umask.
    if (!withIntermediateDirectories) return ::mkdir(path.c_str(), 0755) == 0 || fail(error, errno);
    std::error_code ec;
    stdfs::create_directories(path, ec);
    if (ec) return fail(error, ec);
    // Success requires a folder at the path afterwards; anything else there yields EEXIST,
    // whatever create_directories reported.
    bool isDirectory = false;
    if (!fileExistsAtPath(path, isDirectory) || !isDirectory) return fail(error, EEXIST);
    return true;
}

bool FileManager::removeItemAtPath(const std::string& path, Error* error) const { return fs::removeTree(path, error); }

bool FileManager::copyItemAtPath(const std::string& source, const std::string& destination, Error* error) const {
    return fs::copyTree(source, destination, error);
}

bool FileManager::moveItemAtPath(const std::string& source, const std::string& destination, Error* error) const {
    return fs::moveTree(source, destination, error);
}

}  // namespace platform
