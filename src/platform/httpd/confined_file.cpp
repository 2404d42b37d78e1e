#include "platform/httpd/confined_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include <mutex>

namespace platform::httpd {

std::shared_ptr<const RootDescriptor> RootDescriptor::open(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::shared_ptr<const RootDescriptor>(new RootDescriptor(fd));
}

RootDescriptor::~RootDescriptor() { ::close(fd_); }

namespace confined {
namespace {

struct Kept {
    std::string path;
    Found found;
};
thread_local std::optional<Kept> kept;

// /proc/self/fd, open: reopening a descriptor through it looks up one name
// instead of walking the whole path. A forked child opens its own.
std::mutex procMutex;
int procFds = -1;

int procFdFolder() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] {
            if (procFds >= 0) ::close(procFds);
            procFds = -1;
        });
        return true;
    }();
    (void)registered;
    std::lock_guard lock(procMutex);
    if (procFds < 0) procFds = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return procFds;
}

}  // namespace

namespace {

int openBeneath(const RootDescriptor& root, const char* name, std::uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, root.fd(), name, &how, sizeof how));
}

}  // namespace

std::optional<Found> openWithoutLinks(const RootDescriptor& root, const std::string& relative, bool forReading) {
    const char* name = relative.empty() ? "." : relative.c_str();
    Found found;
    if (forReading) {
        // What the name is, looked up without the confinement (a link on the way
        // is followed here), decides only how it is opened: the open below is the
        // confined one, and the status of what it opened is checked again. Should
        // the name be swapped for something else in between, the non-blocking
        // open still cannot hang on a FIFO.
        struct stat hint {};
        if (::fstatat(root.fd(), name, &hint, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(hint.st_mode)) {
            found.fd = openBeneath(root, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
            if (found.fd >= 0) {
                if (::fstat(found.fd, &found.st) == 0 && S_ISREG(found.st.st_mode)) {
                    found.readable = true;
                    return found;
                }
                ::close(found.fd);
            } else if (errno != EACCES) {
                return std::nullopt;  // a link on the way, or gone: the caller's slow way decides
            }
            // Not readable (found all the same, as without `forReading`), or no longer a file.
        }
    }
    found.fd = openBeneath(root, name, O_PATH);
    if (found.fd < 0) return std::nullopt;
    if (::fstat(found.fd, &found.st) != 0) {
        ::close(found.fd);
        return std::nullopt;
    }
    return found;
}

void keep(std::string path, Found found) {
    forget();
    kept = Kept{std::move(path), found};
}

std::optional<std::pair<int, std::uint64_t>> take(const std::string& path) {
    if (!kept) return std::nullopt;
    Kept k = std::move(*kept);
    kept.reset();
    std::optional<std::pair<int, std::uint64_t>> out;
    if (k.path == path && k.found.readable) return std::make_pair(k.found.fd, std::uint64_t(k.found.st.st_size));
    if (k.path == path && S_ISREG(k.found.st.st_mode)) {
        // Reopened for reading through the descriptor itself: the same file, with
        // no second walk of its path.
        const int fd = ::openat(procFdFolder(), std::to_string(k.found.fd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) out = std::make_pair(fd, std::uint64_t(k.found.st.st_size));
    }
    ::close(k.found.fd);
    return out;
}

const struct stat* keptStatus(const std::string& path) {
    return kept && kept->path == path ? &kept->found.st : nullptr;
}

void forget() {
    if (!kept) return;
    ::close(kept->found.fd);
    kept.reset();
}

}  // namespace confined
}  // namespace platform::httpd
