// Opening files beneath the document root. A request path is resolved below
// an open descriptor of the root (openat2 with RESOLVE_BENEATH), one system
// call instead of a symbolic-link lookup per component; and the regular file
// found that way is the one that is then read, not whatever the path names a
// moment later.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::httpd {

// An open (O_PATH) descriptor of a folder; closed with the object.
class RootDescriptor {
public:
    // Nothing when the folder cannot be opened.
    static std::shared_ptr<const RootDescriptor> open(const std::string& folder);
    ~RootDescriptor();
    RootDescriptor(const RootDescriptor&) = delete;
    RootDescriptor& operator=(const RootDescriptor&) = delete;
    int fd() const { return fd_; }

private:
    explicit RootDescriptor(int fd) : fd_(fd) {}
    int fd_;
};

namespace confined {

// What lies at `relative` (no "." or ".." components, no leading '/'; empty
// for the root itself) beneath `root`, when reaching it takes no symbolic
// link: a descriptor and its status. Nothing otherwise (a link on the way, a
// missing entry, an error): the caller then resolves the path the slow way.
// The descriptor is an O_PATH one, which opens nothing; with `forReading`, a
// regular file is opened for reading straight away (`readable`), which spares
// a second open of the file to be sent. Anything else (a folder, a FIFO, a
// device) is never opened for reading, so that no FIFO writer is woken and no
// device is touched.
struct Found {
    int fd = -1;
    struct stat st {};
    bool readable = false;
};
std::optional<Found> openWithoutLinks(const RootDescriptor& root, const std::string& relative, bool forReading = false);

// The connection thread's hand-over from path mapping to file opening: the
// regular file a request path was just mapped to stays open, so that
// FileResponse::open of that same path reads the very file that was checked.
// Held for the current request only.
void keep(std::string path, Found found);
// A descriptor open for reading on the kept file when `path` is its path,
// with its size; the hand-over is used up either way.
std::optional<std::pair<int, std::uint64_t>> take(const std::string& path);
// The status of the kept file when `path` is its path; the hand-over stays.
const struct stat* keptStatus(const std::string& path);
void forget();

}  // namespace confined
}  // namespace platform::httpd
