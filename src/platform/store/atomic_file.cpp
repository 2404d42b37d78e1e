/*
 * Writes a file by creating a uniquely named temporary beside it, filling it, optionally syncing
 * it and renaming it into place, so the target is swapped in one step.
 */
#include "platform/store/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/core/path.h"

namespace platform {

bool writeFileAtomically(const std::string& path, std::string_view bytes, bool durable) {
    static std::atomic<unsigned> counter{0};
    const std::string dir = path::deletingLastPathComponent(path);
    std::error_code ec;
    // Errors are ignored here; a folder that could not be made shows up as the open below failing.
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    // The process id and the counter make the temporary unique across processes and across
    // concurrent calls in this process, e.g. "a.json.tmp.4242.7".
    const std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        off += static_cast<size_t>(n);
    }
    // Syncing before the rename keeps a crash from leaving the new name pointing at data not yet
    // on disk.
    if (durable && ::fsync(fd) != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable; if this sync fails, the call still
    // succeeds.
    if (durable && !dir.empty()) {
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return true;
}

}  // namespace platform
