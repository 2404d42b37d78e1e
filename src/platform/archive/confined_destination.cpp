#include "platform/archive/confined_destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::archive {

namespace {

constexpr std::size_t kHoleBlock = 64 * 1024;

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

bool allZero(const unsigned char* p, std::size_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

Error writeError(const std::string& name, int errnum) {
    Error e = Error::posix(errnum);
    return archiveError(kArchiveErrorWrite, "“" + name + "” could not be written: " + e.description);
}

}  // namespace

Error archiveError(int code, std::string description) {
    return Error(kArchiveErrorDomain, code, std::move(description));
}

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

ConfinedDestination::ConfinedDestination(const std::string& destination, bool overwrite) : overwrite_(overwrite) {
    rootFd_ = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) {
        const Error e = Error::posix(errno);
        openError_ = archiveError(kArchiveErrorWrite, "The folder “" + destination + "” cannot be opened: " + e.description);
    }
}

ConfinedDestination::~ConfinedDestination() {
    if (!committed_) abort();
    for (auto& [rel, fd] : dirs_)
        if (fd >= 0) ::close(fd);
    if (rootFd_ >= 0) ::close(rootFd_);
}

int ConfinedDestination::openDir(const std::string& relDir, bool create, Error* error) {
    if (relDir.empty()) return rootFd_;
    if (auto it = dirs_.find(relDir); it != dirs_.end()) return it->second;
    const auto slash = relDir.rfind('/');
    const std::string parentRel = slash == std::string::npos ? std::string() : relDir.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? relDir : relDir.substr(slash + 1);
    const int parentFd = openDir(parentRel, create, error);
    if (parentFd < 0) return -1;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parentFd, leaf.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(parentFd, leaf.c_str(), 0755) == 0)
            createdDirs_.push_back(relDir);
        else if (errno != EEXIST) {
            if (error) *error = writeError(relDir, errno);
            return -1;
        }
        fd = ::openat(parentFd, leaf.c_str(), flags);
    }
    if (fd < 0) {
        const int err = errno;
        if (error) {
            if (err == ELOOP || err == ENOTDIR)
                *error = archiveError(kArchiveErrorWrite, "“" + relDir +
                                                              "” in the destination is a symbolic link or a file, "
                                                              "so nothing is extracted into it");
            else
                *error = writeError(relDir, err);
        }
        return -1;
    }
    dirs_[relDir] = fd;
    return fd;
}

int ConfinedDestination::openParent(const std::string& relPath, bool create, std::string* leaf, Error* error) {
    const auto slash = relPath.rfind('/');
    *leaf = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
    return openDir(slash == std::string::npos ? std::string() : relPath.substr(0, slash), create, error);
}

std::string ConfinedDestination::temporaryName() {
    return ".pellamo-part-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter_);
}

bool ConfinedDestination::makeDirectory(const std::string& relPath, Error* error) {
    return openDir(relPath, true, error) >= 0;
}

ConfinedDestination::FileWriter* ConfinedDestination::beginFile(const std::string& relPath, unsigned mode, Error* error) {
    std::string leaf;
    const int dirFd = openParent(relPath, true, &leaf, error);
    if (dirFd < 0) return nullptr;
    Pending p;
    p.fromDirFd = p.dirFd = dirFd;
    p.name = leaf;
    p.ownsTemporary = true;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        p.fromName = temporaryName();
        fd = ::openat(dirFd, p.fromName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        if (error) *error = writeError(relPath, errno);
        return nullptr;
    }
    const mode_t perm = (mode & 0777) ? (mode & 0777) : 0644;
    ::fchmod(fd, perm | S_IWUSR);
    pending_.push_back(std::move(p));
    auto w = std::make_unique<FileWriter>();
    w->owner_ = this;
    w->pending_ = pending_.size() - 1;
    w->fd_ = fd;
    writers_.push_back(std::move(w));
    return writers_.back().get();
}

bool ConfinedDestination::FileWriter::write(const void* data, std::size_t size, Error* error) {
    auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Whole zero blocks on block boundaries become holes.
        const std::size_t toBoundary = kHoleBlock - (offset_ % kHoleBlock);
        std::size_t n = std::min(size, toBoundary);
        if (n == kHoleBlock && allZero(p, n)) {
            offset_ += n;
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

void ConfinedDestination::discardFile(FileWriter* writer) {
    if (!writer) return;
    if (writer->fd_ >= 0) ::close(writer->fd_);
    writer->fd_ = -1;
    Pending& p = pending_[writer->pending_];
    removeTemporary(p);
    p.dropped = true;
}

void ConfinedDestination::removeTemporary(Pending& p) {
    if (p.ownsTemporary && !p.fromName.empty()) ::unlinkat(p.fromDirFd, p.fromName.c_str(), 0);
    p.ownsTemporary = false;
}

bool ConfinedDestination::adoptFile(int fromDirFd, const std::string& fromName, const std::string& relPath, Error* error) {
    std::string leaf;
    const int dirFd = openParent(relPath, true, &leaf, error);
    if (dirFd < 0) return false;
    Pending p;
    p.fromDirFd = fromDirFd;
    p.fromName = fromName;
    p.dirFd = dirFd;
    p.name = leaf;
    p.finished = true;
    pending_.push_back(std::move(p));
    return true;
}

bool ConfinedDestination::makeSymbolicLink(const std::string& relPath, const std::string& target, Error* error) {
    if (!isConfinedLinkTarget(relPath, target)) {
        if (error)
            *error = archiveError(kArchiveErrorWrite, "The link “" + relPath + "” points outside the folder (“" + target +
                                                          "”), so it is not extracted");
        return false;
    }
    std::string leaf;
    const int dirFd = openParent(relPath, true, &leaf, error);
    if (dirFd < 0) return false;
    Pending p;
    p.fromDirFd = p.dirFd = dirFd;
    p.name = leaf;
    p.fromName = temporaryName();
    if (::symlinkat(target.c_str(), dirFd, p.fromName.c_str()) != 0) {
        if (error) *error = writeError(relPath, errno);
        return false;
    }
    p.ownsTemporary = true;
    p.finished = true;
    pending_.push_back(std::move(p));
    return true;
}

bool ConfinedDestination::commit(Error* error) {
    for (Pending& p : pending_) {
        if (p.dropped || !p.finished) continue;
        struct stat st {};
        if (::fstatat(p.dirFd, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (error)
                *error = archiveError(kArchiveErrorWrite, "A folder named “" + p.name + "” is in the way of a file of the archive");
            return false;
        }
        if (!overwrite_) {
            removeTemporary(p);
            p.dropped = true;
        }
    }
    for (Pending& p : pending_) {
        if (p.dropped || !p.finished) continue;
        // Without overwriting, a file that appeared since the check above is
        // still never replaced: the archive's entry is left out as it would
        // have been then.
        const unsigned flags = overwrite_ ? 0 : RENAME_NOREPLACE;
        if (::renameat2(p.fromDirFd, p.fromName.c_str(), p.dirFd, p.name.c_str(), flags) != 0) {
            if (!overwrite_ && errno == EEXIST) {
                removeTemporary(p);
                p.dropped = true;
                continue;
            }
            if (error) *error = writeError(p.name, errno);
            return false;
        }
        p.ownsTemporary = false;
        p.dropped = true;
    }
    committed_ = true;
    return true;
}

void ConfinedDestination::abort() {
    for (auto& w : writers_)
        if (w->fd_ >= 0) {
            ::close(w->fd_);
            w->fd_ = -1;
        }
    for (Pending& p : pending_) removeTemporary(p);
    pending_.clear();
    // Folders this extraction made, deepest first; a folder that holds anything stays.
    for (auto it = createdDirs_.rbegin(); it != createdDirs_.rend(); ++it) {
        const auto slash = it->rfind('/');
        const std::string parentRel = slash == std::string::npos ? std::string() : it->substr(0, slash);
        const std::string leaf = slash == std::string::npos ? *it : it->substr(slash + 1);
        auto fdIt = dirs_.find(*it);
        if (fdIt != dirs_.end()) {
            ::close(fdIt->second);
            dirs_.erase(fdIt);
        }
        const int parentFd = parentRel.empty() ? rootFd_ : (dirs_.count(parentRel) ? dirs_[parentRel] : -1);
        if (parentFd >= 0) ::unlinkat(parentFd, leaf.c_str(), AT_REMOVEDIR);
    }
    createdDirs_.clear();
    committed_ = true;  // nothing left to undo
}

}  // namespace platform::archive
