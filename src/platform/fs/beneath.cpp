/*
 * Opens folders beneath a folder descriptor without following links, and removes trees the same
 * way. openFolderBeneath tries openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, and falls
 * back to walkBeneath, which opens one component at a time with O_NOFOLLOW. removeTreeAt keeps
 * only the top folder open and reopens every deeper folder by its relative path through
 * openFolderBeneath. It lists each folder with listFolder, unlinks its files and stacks its
 * sub-folders. For the program's own work, openUpOwnFolder gives a folder its owner's rights
 * before that folder is opened.
 */
#include "platform/fs/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/core/path.h"

namespace platform::fs {

namespace {

// O_NOFOLLOW makes openat fail with ELOOP when a component is a symbolic link, so no step of a
// walk passes through one.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// -1 with ENOSYS where the build has no openat2 call number, which sends the caller to the walk.
int openat2Beneath(int dirFd, const std::string& relative) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
        // EAGAIN: a rename raced the lookup; it is safe to ask again.
    }
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Starts from a duplicate so that dirFd itself is never closed. For "a/b", a is opened from the
// duplicate, the duplicate is closed, b is opened from a, a is closed, and b is returned. Empty
// components from "a//b" or a trailing "/" are skipped.
int walkBeneath(int dirFd, const std::string& relative) {
    int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    std::size_t start = 0;
    while (fd >= 0 && start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) {
            const std::string part = relative.substr(start, end - start);
            if (part == "." || part == "..") {
                ::close(fd);
                // EXDEV is the error RESOLVE_BENEATH gives for a path that leaves its folder, so
                // both routes fail alike.
                errno = EXDEV;
                return -1;
            }
            const int next = ::openat(fd, part.c_str(), kFolderFlags);
            // Saved because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            errno = err;
            fd = next;
        }
        start = end + 1;
    }
    return fd;
}

std::string parentOf(const std::string& relative) { return platform::path::deletingLastPathComponent(relative); }
std::string leafOf(const std::string& relative) { return platform::path::lastPathComponent(relative); }

// Gives the owner of a folder of the program's own work the rights to list, enter and empty it.
// The change of mode never follows a link, and a folder of another owner is left alone.
void openUpOwnFolder(int parent, const char* name) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
    // Nothing to do when the owner already has all three rights.
    if ((st.st_mode & S_IRWXU) == S_IRWXU || st.st_uid != ::geteuid()) return;
    ::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

bool listFolder(int fd, std::vector<FolderEntry>& entries) {
    // A duplicate, because closedir closes the descriptor fdopendir was given. The duplicate
    // shares its position with fd, hence the rewind.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        const int err = errno;
        if (copy >= 0) ::close(copy);
        errno = err;
        return false;
    }
    ::rewinddir(dir);
    // Cleared so that the end of the listing (null with errno 0) is told apart from a read error.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        FolderEntry entry{e->d_name, e->d_type == DT_DIR, e->d_type == DT_REG};
        // Some file systems report no type. fstatat without following leaves a link counted as
        // neither folder nor file.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.isFolder = S_ISDIR(st.st_mode);
                entry.isFile = S_ISREG(st.st_mode);
            }
        }
        entries.push_back(std::move(entry));
    }
    const int err = errno;
    ::closedir(dir);
    errno = err;
    return err == 0;
}

int openFolderBeneath(int dirFd, const std::string& relative) {
    if (relative.empty()) return ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (relative.size() < PATH_MAX) {
        const int fd = openat2Beneath(dirFd, relative);
        // Only a kernel or build without the call or its flags falls back. ELOOP, ENOENT and other
        // answers are returned as they are.
        if (fd >= 0 || (errno != ENOSYS && errno != EINVAL && errno != E2BIG)) return fd;
    }
    return walkBeneath(dirFd, relative);
}

int removeTreeAt(int dirFd, const std::string& name, const RemovalOptions& options) {
    // A file or link goes at once. ENOENT counts as already removed. A folder answers EISDIR on
    // Linux, or EPERM, which POSIX allows.
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
    const int unlinkError = errno;
    if (unlinkError != EISDIR && unlinkError != EPERM) return unlinkError;
    if (options.ownWork) openUpOwnFolder(dirFd, name.c_str());
    const int top = ::openat(dirFd, name.c_str(), kFolderFlags);
    if (top < 0) {
        if (errno == ENOENT) return 0;
        // No folder after all (a file or a link that may not be removed): the removal's answer.
        return errno == ENOTDIR || errno == ELOOP ? unlinkError : errno;
    }
    // Depth first over relative paths: a folder is read once, its files removed and its
    // sub-folders stacked above it; it is removed itself when it comes up again. Only the top
    // folder stays open; the others are reopened beneath it when they are visited.
    struct Step {
        std::string relative;
        bool emptied = false;
    };
    // The empty path stands for the top folder itself. Example: for x holding a/f, the listing of
    // x stacks "a". The listing of a removes f. "a" comes up again and is removed from its parent
    // "". Then "" comes up again.
    std::vector<Step> pending{Step{}};
    int result = 0;
    while (!pending.empty() && result == 0) {
        if (options.stop.stop_requested()) {
            result = ECANCELED;
            break;
        }
        Step& step = pending.back();
        if (step.emptied) {
            const std::string relative = std::move(step.relative);
            pending.pop_back();
            // The top folder is removed through dirFd after it has been closed.
            if (relative.empty()) break;
            const int parent = openFolderBeneath(top, parentOf(relative));
            if (parent < 0) {
                result = errno;
                break;
            }
            if (::unlinkat(parent, leafOf(relative).c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) result = errno;
            ::close(parent);
            continue;
        }
        step.emptied = true;
        const std::string relative = step.relative;
        const int fd = openFolderBeneath(top, relative);
        if (fd < 0) {
            if (errno == ENOENT) {
                pending.pop_back();
                continue;
            }
            result = errno;
            break;
        }
        std::vector<FolderEntry> entries;
        if (!listFolder(fd, entries)) result = errno;
        for (const FolderEntry& e : entries) {
            if (result != 0) break;
            if (options.stop.stop_requested()) {
                result = ECANCELED;
                break;
            }
            bool isFolder = e.isFolder;
            if (!isFolder && ::unlinkat(fd, e.name.c_str(), 0) != 0 && errno != ENOENT) {
                if (errno == EISDIR)
                    isFolder = true;  // its kind was not known from the listing
                else
                    result = errno;
            }
            if (!isFolder) continue;
            if (options.ownWork) openUpOwnFolder(fd, e.name.c_str());
            // The child's path is built from its parent's path, so it can be reopened beneath top
            // later.
            pending.push_back(Step{relative.empty() ? e.name : relative + "/" + e.name});
        }
        ::close(fd);
    }
    ::close(top);
    if (result == 0 && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) result = errno;
    return result;
}

}  // namespace platform::fs
