#include "platform/fs/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/core/path.h"
#include "platform/core/unique_fd.h"
#include "platform/fs/beneath.h"
#include "platform/fs/temporaries.h"

namespace platform::fs {
namespace {

using Fd = platform::UniqueFd;

// A large file is copied in pieces of this size, so that a stop is seen within a moment.
constexpr std::size_t kCopyPiece = std::size_t{32} << 20;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr int kTemporaryAttempts = 8;

bool fail(Error* error, int errnum) {
    if (error) *error = Error::posix(errnum);
    return false;
}

// The folder and the name of a path, the folder open for the *at calls.
struct Parent {
    std::string name;
    Fd folder;
    int openError = 0;
    explicit Parent(const std::string& path) : name(path::lastPathComponent(path)) {
        const std::string folderPath = path::deletingLastPathComponent(path);
        folder = Fd(::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) openError = errno;
    }
};

// The process's file-creation mask, read once (the call that sets it is the only one that tells
// it, so it is read from the process's status instead).
mode_t creationMask() {
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        return static_cast<mode_t>(07777);  // unknown: every mode is set explicitly
    }();
    return mask;
}

struct Copy {
    const TreeOptions& options;
    // The copy's own top folder: a copy made inside the folder it copies never walks into itself.
    bool ownKnown = false;
    bool made = false;  // the top entry exists: every entry made from then on lies below it
    dev_t ownDevice = 0;
    ino_t ownInode = 0;

    bool stopped() const { return options.stop.stop_requested(); }

    int data(int in, int out) const {
        if (::ioctl(out, FICLONE, in) == 0) return 0;  // shared blocks, nothing written
        bool copied = false;
        for (;;) {
            if (stopped()) return ECANCELED;
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyPiece, 0);
            if (n > 0) {
                copied = true;
                continue;
            }
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            // Kernels and file systems that cannot copy between these two files copy nothing.
            if (copied || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) return errno;
            break;
        }
        std::vector<char> buffer(kBufferSize);
        for (unsigned blocks = 0;; ++blocks) {
            if (blocks % 16 == 0 && stopped()) return ECANCELED;
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n == 0) return 0;
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return errno;
                }
                done += w;
            }
        }
    }

    // The user's attributes go with the copy; a file system that keeps none is no failure.
    static void userAttributes(int in, int out) {
        const ssize_t size = ::flistxattr(in, nullptr, 0);
        if (size <= 0) return;
        std::vector<char> names(static_cast<std::size_t>(size));
        const ssize_t length = ::flistxattr(in, names.data(), names.size());
        std::vector<char> value;
        for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
            const char* name = names.data() + at;
            if (std::strncmp(name, "user.", 5) != 0) continue;
            const ssize_t valueSize = ::fgetxattr(in, name, nullptr, 0);
            if (valueSize < 0) continue;
            value.resize(static_cast<std::size_t>(valueSize));
            const ssize_t read = ::fgetxattr(in, name, value.data(), value.size());
            if (read >= 0) ::fsetxattr(out, name, value.data(), static_cast<std::size_t>(read), 0);
        }
    }

    int folderContents(int source, int target) {
        // Names first: the folder is not read while entries are being made elsewhere.
        std::vector<std::string> names;
        {
            DIR* dir = ::fdopendir(::dup(source));
            if (!dir) return errno;
            errno = 0;
            while (const dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            }
            const int readError = errno;
            ::closedir(dir);
            if (readError) return readError;
        }
        for (const std::string& name : names) {
            if (stopped()) return ECANCELED;
            struct stat st;
            if (::fstatat(source, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed meanwhile
                return errno;
            }
            if (S_ISDIR(st.st_mode) && ownKnown && st.st_dev == ownDevice && st.st_ino == ownInode) continue;
            if (const int e = entry(source, name.c_str(), st, target, name.c_str())) return e;
        }
        return 0;
    }

    int entry(int sourceFolder, const char* sourceName, const struct stat& st, int targetFolder,
              const char* targetName) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        const mode_t mode = st.st_mode & 07777;
        switch (st.st_mode & S_IFMT) {
            case S_IFREG: {
                Fd in(::openat(sourceFolder, sourceName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!in.valid()) return errno;
                Fd out(::openat(targetFolder, targetName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
                if (!out.valid()) return errno;
                made = true;
                if (const int e = data(in.get(), out.get())) return e;
                userAttributes(in.get(), out.get());
                if ((mode & ~creationMask()) != mode && ::fchmod(out.get(), mode) != 0) return errno;
                ::futimens(out.get(), times);
                if (options.flush && ::fsync(out.get()) != 0) return errno;
                return out.close();
            }
            case S_IFDIR: {
                Fd in(::openat(sourceFolder, sourceName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!in.valid()) return errno;
                if (::mkdirat(targetFolder, targetName, 0700) != 0) return errno;
                made = true;
                Fd out(::openat(targetFolder, targetName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!out.valid()) return errno;
                if (!ownKnown) {
                    struct stat top;
                    if (::fstat(out.get(), &top) != 0) return errno;
                    ownKnown = true;
                    ownDevice = top.st_dev;
                    ownInode = top.st_ino;
                }
                if (const int e = folderContents(in.get(), out.get())) return e;
                userAttributes(in.get(), out.get());
                if (::fchmod(out.get(), mode) != 0) return errno;
                ::futimens(out.get(), times);
                return 0;
            }
            case S_IFLNK: {
                std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
                const ssize_t n = ::readlinkat(sourceFolder, sourceName, target.data(), target.size());
                if (n < 0) return errno;
                target.resize(static_cast<std::size_t>(n));
                if (::symlinkat(target.c_str(), targetFolder, targetName) != 0) return errno;
                made = true;
                ::utimensat(targetFolder, targetName, times, AT_SYMLINK_NOFOLLOW);
                return 0;
            }
            default:
                return EOPNOTSUPP;  // devices, pipes and sockets are not copied
        }
    }
};

// Gives a finished entry its name in the same folder, never replacing one: 0, or the error.
int publish(int folder, const char* from, const char* to, bool isFolder) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS) return e;
    // No no-replace rename on this file system.
    if (!isFolder) {
        // A new link never replaces a name either.
        if (::linkat(folder, from, folder, to, 0) != 0) return errno;
        ::unlinkat(folder, from, 0);
        return 0;
    }
    struct stat existing;
    if (::fstatat(folder, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

}  // namespace

bool copyTree(const std::string& source, const std::string& destination, Error* error, const TreeOptions& options) {
    Parent from(source);
    if (!from.folder.valid()) return fail(error, from.openError);
    struct stat st;
    if (::fstatat(from.folder.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(error, errno);
    Parent to(destination);
    if (!to.folder.valid()) return fail(error, to.openError);
    struct stat existing;
    if (::fstatat(to.folder.get(), to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return fail(error, EEXIST);

    // A temporary name found taken is tried again with another; a failed copy removes what it
    // made, and only that: the top entry at the temporary name is the copy's own once made. What
    // was made goes, stopped or not, read-only folders copied into it included.
    const RemovalOptions madeHere{.stop = {}, .ownWork = true};
    std::string temporary;
    int e = EEXIST;
    for (int attempt = 0; e == EEXIST && attempt < kTemporaryAttempts; ++attempt) {
        temporary = temporaryName("copy");
        Copy copy{options};
        e = copy.entry(from.folder.get(), from.name.c_str(), st, to.folder.get(), temporary.c_str());
        if (e && copy.made) {
            removeTreeAt(to.folder.get(), temporary, madeHere);
            break;
        }
    }
    if (e) return fail(error, e);
    if (options.stop.stop_requested())
        e = ECANCELED;
    else
        e = publish(to.folder.get(), temporary.c_str(), to.name.c_str(), S_ISDIR(st.st_mode));
    if (e == 0) return true;
    removeTreeAt(to.folder.get(), temporary, madeHere);
    return fail(error, e);
}

bool moveTree(const std::string& source, const std::string& destination, Error* error, const TreeOptions& options) {
    Parent from(source);
    if (!from.folder.valid()) return fail(error, from.openError);
    Parent to(destination);
    if (!to.folder.valid()) return fail(error, to.openError);
    if (::renameat2(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
        // No no-replace rename on this file system.
        struct stat st;
        if (::fstatat(from.folder.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(error, errno);
        if (!S_ISDIR(st.st_mode)) {
            if (::linkat(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str(), 0) != 0)
                return fail(error, errno);
            ::unlinkat(from.folder.get(), from.name.c_str(), 0);
            return true;
        }
        if (::fstatat(to.folder.get(), to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(error, EEXIST);
        if (::renameat(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str()) == 0) return true;
        e = errno;
    }
    if (e != EXDEV) return fail(error, e);
    // Another file system: the source goes only once its copy is complete, and then wholly, so
    // that a stop never leaves part of it in both places.
    if (!copyTree(source, destination, error, options)) return false;
    Error removal;
    if (removeTree(source, &removal)) return true;
    // The copy is in place and stays; the answer says so, not only why the original stayed.
    if (error)
        *error = Error(kMoveErrorDomain, removal.code,
                       "“\u2068" + from.name +
                           "\u2069” was copied, but the original could not be removed: " + removal.description);
    return false;
}

bool removeTree(const std::string& path, Error* error, const TreeOptions& options) {
    Parent at(path);
    if (!at.folder.valid()) return fail(error, at.openError);
    struct stat st;
    if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(error, errno);
    const int e = removeTreeAt(at.folder.get(), at.name, {.stop = options.stop});
    return e == 0 || fail(error, e);
}

}  // namespace platform::fs
