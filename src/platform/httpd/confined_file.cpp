#include "platform/httpd/confined_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <unistd.h>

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

std::optional<Found> openWithoutLinks(const RootDescriptor& root, const std::string& relative) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* name = relative.empty() ? "." : relative.c_str();
  const int fd = static_cast<int>(::syscall(SYS_openat2, root.fd(), name, &how, sizeof how));
  if (fd < 0) return std::nullopt;
  Found found;
  found.fd = fd;
  if (::fstat(fd, &found.st) != 0) {
    ::close(fd);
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
  if (k.path == path && S_ISREG(k.found.st.st_mode)) {
    // Reopened for reading through the descriptor itself: the same file, with
    // no second walk of its path.
    const int fd = ::openat(procFdFolder(), std::to_string(k.found.fd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) out = std::make_pair(fd, std::uint64_t(k.found.st.st_size));
  }
  ::close(k.found.fd);
  return out;
}

void forget() {
  if (!kept) return;
  ::close(kept->found.fd);
  kept.reset();
}

}  // namespace confined
}  // namespace platform::httpd
