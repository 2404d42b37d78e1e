/*
 * Every operation opens the parent folder of a path once and then works by name relative to it
 * with the *at calls, never following links. A copy checks that the destination is free, builds
 * the whole tree under a hidden temporary name, with copyEntry and copyFolderContents recursing
 * into each other, and only then gives it the final name. A move is a rename, falling back to that
 * copy plus removeItemTree across file systems. Each helper returns 0 or an errno value, which
 * fail turns into the caller's Error.
 */
#include "browser/file_tree_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/core/path.h"
#include "platform/core/unique_fd.h"
#include "platform/fs/file_manager.h"

namespace browser {
namespace {

using Fd = platform::UniqueFd;

// Always false, so callers can write return fail(...); a null error pointer only drops the detail.
bool fail(platform::Error* error, int errnum) {
    if (error) *error = platform::Error::posix(errnum);
    return false;
}

// The folder and the name of a path, the folder open for the *at calls.
struct Parent {
    std::string name;
    Fd folder;
    int openError = 0;
    // Example: "/a/b/c" gives the name "c" and opens "/a/b"; a bare name has an empty folder part
    // and opens the current directory.
    explicit Parent(const std::string& path) : name(platform::path::lastPathComponent(path)) {
        const std::string folderPath = platform::path::deletingLastPathComponent(path);
        folder = Fd(::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // errno is saved at once, before any later call can change it.
        if (!folder.valid()) openError = errno;
    }
};

// The copy's own top folder: a copy made inside the folder it copies never walks into itself.
struct OwnFolder {
    // Set by the first folder the copy makes, its own top folder, and compared by device and inode
    // while the source folders are listed.
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

int copyData(int in, int out) {
    // When the clone fails, the kernel copy below is tried next.
    if (::ioctl(out, FICLONE, in) == 0) return 0;  // shared blocks, nothing written
    bool copied = false;
    for (;;) {
        // Chunks of up to 1 GiB with null offsets move both files' own offsets forward; a return
        // of 0 means the source is at its end.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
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
    // The last resort: 1 MiB reads, each written out in full, since a write may take fewer bytes
    // than asked.
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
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

// The user's attributes (the watched flag, the playback position) go with the copy; a file
// system that keeps none is no failure.
void copyUserAttributes(int in, int out) {
    // A first call without a buffer gives the size of the name list; 0 or an error means nothing
    // to copy.
    const ssize_t size = ::flistxattr(in, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t length = ::flistxattr(in, names.data(), names.size());
    std::vector<char> value;
    // The list holds NUL-terminated names back to back; each step moves past one name and its
    // terminator.
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char* name = names.data() + at;
        if (std::strncmp(name, "user.", 5) != 0) continue;
        const ssize_t valueSize = ::fgetxattr(in, name, nullptr, 0);
        if (valueSize < 0) continue;
        value.resize(static_cast<std::size_t>(valueSize));
        const ssize_t read = ::fgetxattr(in, name, value.data(), value.size());
        // Failures of the value reads and of the writes are ignored, per the rule above.
        if (read >= 0) ::fsetxattr(out, name, value.data(), static_cast<std::size_t>(read), 0);
    }
}

int copyEntry(int sourceFolder, const char* sourceName, const struct stat& st, int targetFolder,
              const char* targetName, OwnFolder& own);

int copyFolderContents(int source, int target, OwnFolder& own) {
    // Names first: the folder is not read while entries are being made elsewhere.
    std::vector<std::string> names;
    {
        // fdopendir takes over the descriptor it is given, so a duplicate is passed; closedir
        // closes only that one and source stays open.
        DIR* dir = ::fdopendir(::dup(source));
        if (!dir) return errno;
        // readdir returns null both at the end and on error; clearing errno beforehand tells the
        // two apart.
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
        struct stat st;
        if (::fstatat(source, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed meanwhile
            return errno;
        }
        // Example: copying folder A into A itself, the temporary copy folder is made inside A
        // before A is listed, so it appears among A's names and is skipped here rather than copied
        // into itself.
        if (S_ISDIR(st.st_mode) && own.known && st.st_dev == own.device && st.st_ino == own.inode) continue;
        if (const int e = copyEntry(source, name.c_str(), st, target, name.c_str(), own)) return e;
    }
    return 0;
}

int copyEntry(int sourceFolder, const char* sourceName, const struct stat& st, int targetFolder,
              const char* targetName, OwnFolder& own) {
    // The source's access and modification times are applied last, after the writes that would
    // change them.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    switch (st.st_mode & S_IFMT) {
    case S_IFREG: {
        Fd in(::openat(sourceFolder, sourceName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in.valid()) return errno;
        // O_EXCL makes creation fail with EEXIST instead of opening an existing file.
        Fd out(::openat(targetFolder, targetName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
        if (!out.valid()) return errno;
        if (const int e = copyData(in.get(), out.get())) return e;
        copyUserAttributes(in.get(), out.get());
        ::futimens(out.get(), times);
        return out.close();
    }
    case S_IFDIR: {
        Fd in(::openat(sourceFolder, sourceName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!in.valid()) return errno;
        // Made owner-only so its contents can be created whatever the source's mode; the source's
        // mode is applied once the contents are in.
        if (::mkdirat(targetFolder, targetName, 0700) != 0) return errno;
        Fd out(::openat(targetFolder, targetName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!out.valid()) return errno;
        // Only the first folder made records itself, so the skipped folder is always the copy's
        // top folder.
        if (!own.known) {
            struct stat made;
            if (::fstat(out.get(), &made) != 0) return errno;
            own = {true, made.st_dev, made.st_ino};
        }
        if (const int e = copyFolderContents(in.get(), out.get(), own)) return e;
        copyUserAttributes(in.get(), out.get());
        if (::fchmod(out.get(), st.st_mode & 07777) != 0) return errno;
        ::futimens(out.get(), times);
        return 0;
    }
    case S_IFLNK: {
        // A link's st_size is the length of its target; where it reads 0 a 4096-byte buffer is
        // used instead.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
        const ssize_t n = ::readlinkat(sourceFolder, sourceName, target.data(), target.size());
        if (n < 0) return errno;
        // readlinkat writes no terminator, so the string is cut to the bytes it returned.
        target.resize(static_cast<std::size_t>(n));
        if (::symlinkat(target.c_str(), targetFolder, targetName) != 0) return errno;
        ::utimensat(targetFolder, targetName, times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    default:
        return EOPNOTSUPP;  // devices, pipes and sockets are not copied
    }
}

// A hidden name for a copy under construction; the listings skip it.
std::string temporaryName() {
    // The process id and a counter shared by all threads keep names from concurrent copies apart;
    // the leading dot keeps them out of FolderListing::list.
    static std::atomic<unsigned> counter{0};
    return ".pellamo-copy-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

int removeFolderAt(int parent, const char* name);

int removeFolderContents(int folder) {
    struct Entry {
        std::string name;
        unsigned char type;
    };
    std::vector<Entry> entries;
    {
        // The same duplicate-descriptor reading as in copyFolderContents, keeping the type that
        // readdir reports with each name.
        DIR* dir = ::fdopendir(::dup(folder));
        if (!dir) return errno;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                entries.push_back({entry->d_name, entry->d_type});
        }
        const int readError = errno;
        ::closedir(dir);
        if (readError) return readError;
    }
    for (const Entry& entry : entries) {
        bool isFolder = entry.type == DT_DIR;
        // Some file systems report no type; the entry is then checked without following links.
        if (entry.type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return errno;
            }
            isFolder = S_ISDIR(st.st_mode);
        }
        if (!isFolder) {
            // An entry already gone counts as removed.
            if (::unlinkat(folder, entry.name.c_str(), 0) == 0 || errno == ENOENT) continue;
            // EISDIR means the reported type was stale and the entry is a folder, so it falls
            // through to folder removal.
            if (errno != EISDIR) return errno;
        }
        const int e = removeFolderAt(folder, entry.name.c_str());
        if (e && e != ENOENT) return e;
    }
    return 0;
}

int removeFolderAt(int parent, const char* name) {
    {
        // The scope closes the folder before its own removal is tried.
        Fd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) return errno;
        if (const int e = removeFolderContents(folder.get())) return e;
    }
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int removeAt(int parent, const char* name) {
    // Tried as a file or link first; only a folder (EISDIR) takes the recursive path.
    if (::unlinkat(parent, name, 0) == 0) return 0;
    if (errno != EISDIR) return errno;
    return removeFolderAt(parent, name);
}

}  // namespace

bool copyItemNoReplace(const std::string& source, const std::string& destination, platform::Error* error) {
    Parent from(source);
    if (!from.folder.valid()) return fail(error, from.openError);
    struct stat st;
    // Links are not followed, so a link is copied as a link.
    if (::fstatat(from.folder.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(error, errno);
    Parent to(destination);
    if (!to.folder.valid()) return fail(error, to.openError);
    struct stat existing;
    // An existing destination fails with EEXIST before anything is made.
    if (::fstatat(to.folder.get(), to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return fail(error, EEXIST);

    // A temporary name found taken is tried again with another; any failure
    // of the copy itself removes what it made.
    std::string temporary;
    int e = EEXIST;
    // Only a temporary name already found taken leads to another attempt, at most 8; when all 8
    // are taken, e stays EEXIST and the copy fails with it.
    for (int attempt = 0; e == EEXIST && attempt < 8; ++attempt) {
        temporary = temporaryName();
        struct stat taken;
        if (::fstatat(to.folder.get(), temporary.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
        OwnFolder own;
        e = copyEntry(from.folder.get(), from.name.c_str(), st, to.folder.get(), temporary.c_str(), own);
        // A copy failure removes what was made under the temporary name and ends the attempts.
        if (e) {
            removeAt(to.folder.get(), temporary.c_str());
            break;
        }
    }
    if (e) return fail(error, e);

    // The finished copy takes its name only if the name is still free.
    const int folder = to.folder.get();
    const char* name = to.name.c_str();
    // RENAME_NOREPLACE fails with EEXIST instead of replacing a name taken since the check above.
    if (::renameat2(folder, temporary.c_str(), folder, name, RENAME_NOREPLACE) == 0) return true;
    e = errno;
    if (e == EINVAL || e == ENOSYS) {  // no no-replace rename on this file system
        // linkat cannot link folders, hence the split: files and links get a new hard link,
        // folders a check of the name and a plain rename.
        if (!S_ISDIR(st.st_mode)) {
            // A new link never replaces a name either.
            if (::linkat(folder, temporary.c_str(), folder, name, 0) == 0) {
                ::unlinkat(folder, temporary.c_str(), 0);
                return true;
            }
            e = errno;
        } else if (::fstatat(folder, name, &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            if (::renameat(folder, temporary.c_str(), folder, name) == 0) return true;
            e = errno;
        } else {
            // The name exists or could not be checked, and either way the result is EEXIST.
            e = EEXIST;
        }
    }
    // Every path that does not end under the final name removes the temporary copy.
    removeAt(folder, temporary.c_str());
    return fail(error, e);
}

bool moveItemNoReplace(const std::string& source, const std::string& destination, platform::Error* error) {
    // Both paths are used as given, relative to the current directory when not absolute.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int e = errno;
    // EXDEV means different file systems; the && runs the removal only after a successful copy,
    // and a failed removal still leaves the finished copy.
    if (e == EXDEV) {
        // The source goes only once its copy is complete.
        return copyItemNoReplace(source, destination, error) && removeItemTree(source, error);
    }
    // Without a no-replace rename on this file system, the shared file manager's move is used.
    if (e == EINVAL || e == ENOSYS) return platform::FileManager::defaultManager().moveItemAtPath(source, destination, error);
    return fail(error, e);
}

bool removeItemTree(const std::string& path, platform::Error* error) {
    Parent at(path);
    if (!at.folder.valid()) return fail(error, at.openError);
    struct stat st;
    // A link is examined as itself, so the link is removed and not what it points to.
    if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(error, errno);
    const int e = S_ISDIR(st.st_mode) ? removeFolderAt(at.folder.get(), at.name.c_str())
                                      : (::unlinkat(at.folder.get(), at.name.c_str(), 0) == 0 ? 0 : errno);
    // True on 0; otherwise fail records the errno and the expression is false.
    return e == 0 || fail(error, e);
}

}  // namespace browser
