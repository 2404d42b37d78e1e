/*
 * Stages the entries of an archive in a destination folder and makes them appear all together or
 * not at all. Files and links are first written under temporary names inside their target folders
 * and recorded as pending entries. commit renames them over their final names, keeping each
 * replaced entry aside so that a failure part-way can put everything back. abort, which the
 * destructor runs when commit never succeeded, removes the temporaries and the folders this
 * extraction made. Every open is relative to the root folder's descriptor without following links,
 * and up to 32 folder descriptors are cached and reused. Each name is shortened to the file
 * system's name limit before it is used.
 */
#include "platform/archive/confined_destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/path.h"
#include "platform/fs/beneath.h"
#include "platform/fs/temporaries.h"

namespace platform::archive {

namespace {

// Aligned blocks of this size that hold only zero bytes are skipped, leaving holes in the file.
constexpr std::size_t kHoleBlock = 64 * 1024;
// Folders held open at a time.
constexpr std::size_t kOpenFolders = 32;
// Characters of a name shown in a message before it is cut in its middle.
constexpr int kShownCharacters = 40;
// O_NOFOLLOW makes an open of a symbolic link fail with ELOOP instead of following it.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Splits on '/' and drops empty parts, so "/a//b/" gives {"a", "b"} and an empty path gives
// nothing.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The buffer is compared with itself shifted by one byte: if the first byte is zero and every byte
// equals the next, all of them are zero.
bool allZero(const unsigned char* p, std::size_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

Error writeError(const std::string& relPath, int errnum) {
    Error e = Error::posix(errnum);
    return archiveError(kArchiveErrorWrite, "“" + shownName(relPath) + "” could not be written: " + e.description);
}

std::string parentOf(const std::string& relPath) { return platform::path::deletingLastPathComponent(relPath); }
std::string leafOf(const std::string& relPath) { return platform::path::lastPathComponent(relPath); }

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The first `limit` bytes of the text, less the start of a UTF-8 character that would be cut.
std::string cutAtCharacter(const std::string& text, std::size_t limit) {
    // Steps back from the limit over UTF-8 continuation bytes (10xxxxxx). For "aé" (61 C3 A9) with
    // a limit of 2, text[2] is a continuation byte, so the result is "a" instead of half a
    // character.
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

// Keeps the extension while shortening the part before it. "verylongname.txt" with a limit of 8
// gives "very.txt". A leading dot, as in ".profile", counts as no extension, and the whole name is
// cut instead.
std::string fittingName(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        const std::string extension = name.substr(dot);
        if (extension.size() < limit) {
            const std::string base = cutAtCharacter(name.substr(0, dot), limit - extension.size());
            if (!base.empty()) return base + extension;
        }
    }
    return cutAtCharacter(name, limit);
}

// Shows only the last component. A name longer than 40 UTF-16 units keeps its first 26 and last 13
// around an ellipsis. The result is wrapped in U+2068 and U+2069 isolates, so right-to-left text
// in the name does not reorder the rest of the message.
std::string shownName(std::string_view relPath) {
    const auto slash = relPath.rfind('/');
    QString name =
        QString::fromUtf8(relPath.data() + (slash == std::string_view::npos ? 0 : slash + 1),
                          static_cast<qsizetype>(relPath.size() - (slash == std::string_view::npos ? 0 : slash + 1)));
    if (name.size() > kShownCharacters)
        name = name.left(kShownCharacters * 2 / 3) + QChar(0x2026) + name.right(kShownCharacters / 3);
    return (QChar(0x2068) + name + QChar(0x2069)).toStdString();
}

Error archiveError(int code, std::string description) {
    return Error(kArchiveErrorDomain, code, std::move(description));
}

// Backslashes become slashes and a leading drive letter goes. Empty, "." and ".." components are
// dropped, so "C:\..\a/./b" gives "a/b". A name left with nothing, such as "..", gives nullopt.
std::optional<std::string> confinedRelativePath(std::string_view entryName) {
    // The system reads a name only up to a NUL: "..\0x" would be checked as a name and then
    // opened as "..". NULs are dropped before anything is checked.
    std::string name;
    name.reserve(entryName.size());
    for (char c : entryName)
        if (c != '\0') name += c == '\\' ? '/' : c;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
        name.erase(0, 2);
    std::string out;
    for (std::string_view part : components(name)) {
        if (part == "." || part == "..") continue;
        if (!out.empty()) out += '/';
        out += part;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Allows ".." only before any descending part, and no more of them than the folders above the
// link. For a link at "a/b/l" (depth 2), "../../x" is accepted, "../../../x" is refused, and
// "x/../../y" is refused because a ".." follows a descent.
bool isConfinedLinkTarget(std::string_view linkPath, std::string_view target) {
    // The link is made from the target up to its first NUL, so a target holding one would be
    // checked as one text and made as another.
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
    const auto linkParts = components(linkPath);
    if (linkParts.empty()) return false;
    const std::size_t depth = linkParts.size() - 1;
    std::size_t ups = 0;
    bool descended = false;
    for (std::string_view part : components(target)) {
        if (part == ".") continue;
        if (part == "..") {
            if (descended) return false;
            ++ups;
        } else {
            descended = true;
        }
    }
    return ups <= depth;
}

// The destination path itself may be reached through a link, but everything beneath it is opened
// from rootFd_ without following links. On failure openError_ is set and rootFd_ stays negative.
// nameLimit_ keeps its default when fpathconf gives no limit.
ConfinedDestination::ConfinedDestination(const std::string& destination, bool overwrite) : overwrite_(overwrite) {
    rootFd_ = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) {
        const Error e = Error::posix(errno);
        openError_ = archiveError(kArchiveErrorWrite,
                                  "The folder “" + shownName(destination) + "” cannot be opened: " + e.description);
        return;
    }
    const long limit = ::fpathconf(rootFd_, _PC_NAME_MAX);
    if (limit > 0) nameLimit_ = static_cast<std::size_t>(limit);
}

// Cached descriptors are closed only after abort, because abort still opens folders through the
// cache.
ConfinedDestination::~ConfinedDestination() {
    if (!committed_) abort();
    for (auto& [rel, folder] : dirs_) ::close(folder.fd);
    if (rootFd_ >= 0) ::close(rootFd_);
}

std::string ConfinedDestination::fitPath(const std::string& relPath) const {
    std::string out;
    for (std::string_view part : components(relPath)) {
        if (!out.empty()) out += '/';
        out += fittingName(std::string(part), nameLimit_);
    }
    return out;
}

// Returns a descriptor owned by the cache. The caller must not close it, and a later call can
// evict and close it.
int ConfinedDestination::openDir(const std::string& relDir, bool create, Error* error) {
    if (relDir.empty()) return rootFd_;
    if (auto it = dirs_.find(relDir); it != dirs_.end()) {
        it->second.lastUse = ++useClock_;
        return it->second.fd;
    }
    // From the deepest folder already open on the way.
    int baseFd = rootFd_;
    std::size_t start = 0;
    for (auto slash = relDir.rfind('/'); slash != std::string::npos && slash > 0;
         slash = relDir.rfind('/', slash - 1)) {
        if (auto it = dirs_.find(relDir.substr(0, slash)); it != dirs_.end()) {
            baseFd = it->second.fd;
            start = slash + 1;
            break;
        }
    }
    auto refused = [&](const std::string& rel, int err) {
        if (!error) return;
        // These errors are what a symbolic link (ELOOP) or a non-folder (ENOTDIR) in the path
        // produces, so they get their own message.
        if (err == ELOOP || err == ENOTDIR || err == EXDEV)
            *error = archiveError(kArchiveErrorWrite, "“" + shownName(rel) +
                                                          "” in the destination is a symbolic link or a file, "
                                                          "so nothing is extracted into it");
        else
            *error = writeError(rel, err);
    };
    int fd = -1;
    if (!create) {
        fd = platform::fs::openFolderBeneath(baseFd, relDir.substr(start));
        if (fd < 0) {
            refused(relDir, errno);
            return -1;
        }
    } else {
        // One component at a time, making the missing ones.
        int current = baseFd;
        for (std::size_t pos = start;;) {
            std::size_t end = relDir.find('/', pos);
            if (end == std::string::npos) end = relDir.size();
            const std::string leaf = relDir.substr(pos, end - pos);
            int next = ::openat(current, leaf.c_str(), kFolderFlags);
            if (next < 0 && errno == ENOENT) {
                if (::mkdirat(current, leaf.c_str(), 0755) == 0) {
                    createdDirs_.push_back(relDir.substr(0, end));
                    next = ::openat(current, leaf.c_str(), kFolderFlags);
                } else if (errno == EEXIST) {
                    next = ::openat(current, leaf.c_str(), kFolderFlags);
                }
            }
            // errno is saved before close, which may change it.
            const int err = errno;
            // baseFd belongs to the cache, while the intermediate descriptors opened here are
            // closed as the walk moves on.
            if (current != baseFd) ::close(current);
            if (next < 0) {
                refused(relDir.substr(0, end), err);
                return -1;
            }
            current = next;
            if (end == relDir.size()) break;
            pos = end + 1;
        }
        fd = current;
    }
    // The least recently used entry is closed, which keeps at most 32 folders open.
    if (dirs_.size() >= kOpenFolders) {
        auto oldest = dirs_.begin();
        for (auto it = dirs_.begin(); it != dirs_.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        ::close(oldest->second.fd);
        dirs_.erase(oldest);
    }
    dirs_[relDir] = Folder{fd, ++useClock_};
    return fd;
}

void ConfinedDestination::forgetDir(const std::string& relDir) {
    if (auto it = dirs_.find(relDir); it != dirs_.end()) {
        ::close(it->second.fd);
        dirs_.erase(it);
    }
}

bool ConfinedDestination::makeDirectory(const std::string& relPath, Error* error) {
    return openDir(fitPath(relPath), true, error) >= 0;
}

// Unless the caller already set a source, the temporary lives in the target folder itself, so
// placing the entry is a rename within one folder.
bool ConfinedDestination::addPending(const std::string& relPath, Pending& p, Error* error) {
    p.dir = parentOf(relPath);
    p.name = leafOf(relPath);
    if (p.fromDir.empty() && p.fromName.empty()) p.fromDir = p.dir;
    return openDir(p.dir, true, error) >= 0;
}

ConfinedDestination::FileWriter* ConfinedDestination::beginFile(const std::string& relPath, unsigned mode,
                                                                Error* error) {
    const std::string rel = fitPath(relPath);
    Pending p;
    if (!addPending(rel, p, error)) return nullptr;
    const int dirFd = openDir(p.dir, false, error);
    if (dirFd < 0) return nullptr;
    int fd = -1;
    // O_EXCL with a fresh name per attempt gives up to 8 tries at a name nobody else has. Any
    // error other than EEXIST stops the tries at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        p.fromName = platform::fs::temporaryName("part");
        fd = ::openat(dirFd, p.fromName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        if (error) *error = writeError(rel, errno);
        return nullptr;
    }
    p.ownsTemporary = true;
    // Mode bits of zero become 0644, and owner write is always added, so 0444 gives 0644.
    const mode_t perm = (mode & 0777) ? (mode & 0777) : 0644;
    ::fchmod(fd, perm | S_IWUSR);
    pending_.push_back(std::move(p));
    auto w = std::make_unique<FileWriter>();
    w->owner_ = this;
    // An index is stored rather than a reference, because pending_ may reallocate as entries are
    // added.
    w->pending_ = pending_.size() - 1;
    w->fd_ = fd;
    writers_.push_back(std::move(w));
    return writers_.back().get();
}

// With offset_ at 0 and 150 KiB of zeros, two 64 KiB holes are skipped and the last 22 KiB are
// written. At offset 10 KiB, the first chunk is only 54 KiB, so it is written even if it is all
// zeros.
bool ConfinedDestination::FileWriter::write(const void* data, std::size_t size, Error* error) {
    auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Whole zero blocks on block boundaries become holes.
        const std::size_t toBoundary = kHoleBlock - (offset_ % kHoleBlock);
        std::size_t n = std::min(size, toBoundary);
        if (n == kHoleBlock && allZero(p, n)) {
            offset_ += n;
            // When the data ends in a hole, finish extends the file to offset_ with ftruncate,
            // since nothing was written there.
            seekedPastEnd_ = true;
        } else {
            std::size_t done = 0;
            while (done < n) {
                const ssize_t w = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset_ + done));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    if (error) *error = writeError(owner_->pending_[pending_].name, errno);
                    return false;
                }
                done += static_cast<std::size_t>(w);
            }
            offset_ += n;
            seekedPastEnd_ = false;
        }
        p += n;
        size -= n;
    }
    return true;
}

bool ConfinedDestination::FileWriter::finish(Error* error) {
    Pending& p = owner_->pending_[pending_];
    if (seekedPastEnd_ && ::ftruncate(fd_, static_cast<off_t>(offset_)) != 0) {
        if (error) *error = writeError(p.name, errno);
        return false;
    }
    if (::close(fd_) != 0) {
        fd_ = -1;
        if (error) *error = writeError(p.name, errno);
        return false;
    }
    fd_ = -1;
    p.finished = true;
    return true;
}

// A dropped entry is skipped by commit.
void ConfinedDestination::discardFile(FileWriter* writer) {
    if (!writer) return;
    if (writer->fd_ >= 0) ::close(writer->fd_);
    writer->fd_ = -1;
    Pending& p = pending_[writer->pending_];
    removeTemporary(p);
    p.dropped = true;
}

void ConfinedDestination::removeTemporary(Pending& p) {
    if (p.ownsTemporary && !p.fromName.empty()) {
        const int fd = openDir(p.fromDir, false, nullptr);
        if (fd >= 0) ::unlinkat(fd, p.fromName.c_str(), 0);
    }
    p.ownsTemporary = false;
}

// Walks the tree beneath fromRelDir depth-first with an explicit stack. Each folder is recreated
// under the root, and each regular file is recorded as a finished entry whose source stays in that
// tree, so commit moves it into place. Entries that are neither folders nor files are skipped.
bool ConfinedDestination::adoptTree(const std::string& fromRelDir, Error* error) {
    std::vector<std::string> folders{std::string()};
    while (!folders.empty()) {
        const std::string rel = std::move(folders.back());
        folders.pop_back();
        const std::string from = joined(fromRelDir, rel);
        std::vector<platform::fs::FolderEntry> entries;
        const int fd = openDir(from, false, error);
        if (fd < 0 || !platform::fs::listFolder(fd, entries)) {
            if (error) *error = archiveError(kArchiveErrorWrite, "The extracted files cannot be read");
            return false;
        }
        for (const auto& e : entries) {
            const std::string child = joined(rel, e.name);
            if (e.isFolder) {
                if (!makeDirectory(child, error)) return false;
                folders.push_back(child);
            } else if (e.isFile) {
                Pending p;
                p.fromDir = from;
                p.fromName = e.name;
                p.finished = true;
                if (!addPending(fitPath(child), p, error)) return false;
                pending_.push_back(std::move(p));
            }
        }
    }
    return true;
}

bool ConfinedDestination::makeSymbolicLink(const std::string& relPath, const std::string& target, Error* error) {
    if (!isConfinedLinkTarget(relPath, target)) {
        if (error)
            *error = archiveError(kArchiveErrorWrite, "The link “" + shownName(relPath) +
                                                          "” points outside the folder, so it is not extracted");
        return false;
    }
    // The target names entries by the names they are given here.
    std::string fittedTarget;
    for (std::string_view part : components(target)) {
        if (!fittedTarget.empty()) fittedTarget += '/';
        fittedTarget += part == "." || part == ".." ? std::string(part) : fittingName(std::string(part), nameLimit_);
    }
    const std::string rel = fitPath(relPath);
    Pending p;
    if (!addPending(rel, p, error)) return false;
    const int dirFd = openDir(p.dir, false, error);
    if (dirFd < 0) return false;
    p.fromName = platform::fs::temporaryName("part");
    if (::symlinkat(fittedTarget.c_str(), dirFd, p.fromName.c_str()) != 0) {
        if (error) *error = writeError(rel, errno);
        return false;
    }
    p.ownsTemporary = true;
    p.finished = true;
    pending_.push_back(std::move(p));
    return true;
}

// Renames one entry into place; a replaced entry waits under a temporary name until the commit
// ends, so that it can be put back.
bool ConfinedDestination::place(Pending& p, Error* error) {
    // RENAME_NOREPLACE fails with EEXIST when the name is taken, and with EINVAL when the file
    // system lacks the flag.
    const int dirFd = openDir(p.dir, false, error);
    const int fromFd = dirFd >= 0 ? openDir(p.fromDir, false, error) : -1;
    if (fromFd < 0) return false;
    if (::renameat2(fromFd, p.fromName.c_str(), dirFd, p.name.c_str(), RENAME_NOREPLACE) == 0) {
        p.placed = true;
        return true;
    }
    const int renameError = errno;
    if (renameError != EEXIST && renameError != EINVAL) {
        if (error) *error = writeError(p.name, renameError);
        return false;
    }
    struct stat st {};
    if (!overwrite_) {
        // Any existing entry, even one that appeared after commit's check, leads to the archive's
        // entry being dropped.
        if (renameError == EEXIST || ::fstatat(dirFd, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // Without overwriting, a file that appeared since the check is still never
            // replaced: the archive's entry is left out as it would have been then.
            removeTemporary(p);
            p.dropped = true;
            return true;
        }
        // No no-replace rename on this file system, and nothing has the name.
        if (::renameat(fromFd, p.fromName.c_str(), dirFd, p.name.c_str()) != 0) {
            if (error) *error = writeError(p.name, errno);
            return false;
        }
        p.ownsTemporary = false;
        p.placed = true;
        return true;
    }
    auto folderInTheWay = [&] {
        if (error)
            *error = archiveError(kArchiveErrorWrite,
                                  "A folder named “" + shownName(p.name) + "” is in the way of a file of the archive");
        return false;
    };
    // The exchange swaps the two names atomically. If the replaced entry is a folder, the swap is
    // undone and the entry fails.
    if (::renameat2(fromFd, p.fromName.c_str(), dirFd, p.name.c_str(), RENAME_EXCHANGE) == 0) {
        // The replaced entry now has the temporary's name.
        if (::fstatat(fromFd, p.fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            ::renameat2(fromFd, p.fromName.c_str(), dirFd, p.name.c_str(), RENAME_EXCHANGE);
            return folderInTheWay();
        }
        p.asideDir = p.fromDir;
        p.asideName = p.fromName;
        p.ownsTemporary = false;
        p.placed = true;
        return true;
    }
    if (errno != EINVAL && errno != ENOENT) {
        if (error) *error = writeError(p.name, errno);
        return false;
    }
    // No exchange on this file system: the replaced entry steps aside first.
    if (::fstatat(dirFd, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return folderInTheWay();
        const std::string aside = platform::fs::temporaryName("part");
        if (::renameat(dirFd, p.name.c_str(), dirFd, aside.c_str()) != 0) {
            if (error) *error = writeError(p.name, errno);
            return false;
        }
        p.asideDir = p.dir;
        p.asideName = aside;
    }
    if (::renameat(fromFd, p.fromName.c_str(), dirFd, p.name.c_str()) != 0) {
        const int err = errno;
        if (!p.asideName.empty()) ::renameat(dirFd, p.asideName.c_str(), dirFd, p.name.c_str());
        p.asideName.clear();
        if (error) *error = writeError(p.name, err);
        return false;
    }
    p.ownsTemporary = false;
    p.placed = true;
    return true;
}

// Undoes place(): the entry it replaced gets its name back, or the new entry goes.
void ConfinedDestination::takeBack(Pending& p) {
    // Entries that were never placed are left alone. A taken-back entry is marked dropped so that
    // later passes skip it.
    if (!p.placed) return;
    const int dirFd = openDir(p.dir, false, nullptr);
    if (dirFd < 0) return;
    if (!p.asideName.empty()) {
        const int asideFd = openDir(p.asideDir, false, nullptr);
        if (asideFd >= 0) ::renameat(asideFd, p.asideName.c_str(), dirFd, p.name.c_str());
        p.asideName.clear();
    } else {
        ::unlinkat(dirFd, p.name.c_str(), 0);
    }
    p.placed = false;
    p.dropped = true;
}

// The first pass checks every name before anything is renamed: a folder in the way fails with
// nothing changed, and without overwriting, names already taken are dropped. The second pass
// places the entries in order. The third pass deletes the replaced entries and marks everything
// done.
bool ConfinedDestination::commit(Error* error) {
    for (Pending& p : pending_) {
        if (p.dropped || !p.finished) continue;
        const int dirFd = openDir(p.dir, false, error);
        if (dirFd < 0) return false;
        struct stat st {};
        // Nothing carries the name yet, so there is nothing to check.
        if (::fstatat(dirFd, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (error)
                *error = archiveError(kArchiveErrorWrite, "A folder named “" + shownName(p.name) +
                                                              "” is in the way of a file of the archive");
            return false;
        }
        if (!overwrite_) {
            removeTemporary(p);
            p.dropped = true;
        }
    }
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        Pending& p = pending_[i];
        if (p.dropped || !p.finished) continue;
        if (!place(p, error)) {
            // When the entry at index 3 fails, entries 2, 1 and 0 are taken back in that order,
            // the reverse of placing.
            for (std::size_t k = i; k-- > 0;) takeBack(pending_[k]);
            return false;
        }
    }
    // Everything is in place: the replaced entries go.
    for (Pending& p : pending_) {
        if (p.placed && !p.asideName.empty()) {
            const int asideFd = openDir(p.asideDir, false, nullptr);
            if (asideFd >= 0) ::unlinkat(asideFd, p.asideName.c_str(), 0);
        }
        p.placed = false;
        // Marked dropped so that removeTemporary and takeBack have nothing left to act on.
        p.dropped = true;
    }
    committed_ = true;
    return true;
}

void ConfinedDestination::abort() {
    // Open writers are closed first, because their temporaries are unlinked next.
    for (auto& w : writers_)
        if (w->fd_ >= 0) {
            ::close(w->fd_);
            w->fd_ = -1;
        }
    for (Pending& p : pending_) removeTemporary(p);
    pending_.clear();
    // Folders this extraction made, deepest first; a folder that holds anything stays.
    for (auto it = createdDirs_.rbegin(); it != createdDirs_.rend(); ++it) {
        // The cached descriptor of the folder is closed before the folder is removed.
        forgetDir(*it);
        const int parentFd = openDir(parentOf(*it), false, nullptr);
        if (parentFd >= 0) ::unlinkat(parentFd, leafOf(*it).c_str(), AT_REMOVEDIR);
    }
    createdDirs_.clear();
    committed_ = true;  // nothing left to undo
}

}  // namespace platform::archive
