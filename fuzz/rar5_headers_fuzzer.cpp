// The RAR 5 header reader, over any file a user may open. When it says it has read an
// archive, it has at least one entry, each with a name, numbered in order, of no negative size,
// never a link, the archive marked encrypted exactly when an entry is; when it says it has not,
// it leaves what it was given untouched. Read from a file descriptor (as when an archive is
// opened) it answers as it does over the same bytes in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/archive/rar5_headers.h"

using platform::archive::RarEntry;
using platform::archive::readRar5Headers;

namespace {

bool sameEntries(const std::vector<RarEntry>& a, const std::vector<RarEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].index != b[i].index || a[i].name != b[i].name || a[i].size != b[i].size ||
            a[i].isDirectory != b[i].isDirectory || a[i].isLink != b[i].isLink ||
            a[i].isEncrypted != b[i].isEncrypted || a[i].linkTarget != b[i].linkTarget)
            return false;
    }
    return true;
}

// The reader's answer from a file holding the bytes; the file lives in memory.
bool readFromFile(const std::uint8_t* data, std::size_t size, std::vector<RarEntry>* entries, bool* anyEncrypted) {
    static const int fd = ::memfd_create("rar5", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    return readRar5Headers(fd, entries, anyEncrypted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const RarEntry untouched{7, "untouched", 7, false, false, false, {}};
    std::vector<RarEntry> entries{untouched};
    bool anyEncrypted = true;
    const bool read = readRar5Headers(data, size, &entries, &anyEncrypted);

    if (!read) {
        if (!anyEncrypted || !sameEntries(entries, {untouched})) std::abort();
    } else {
        if (entries.empty()) std::abort();
        bool someEncrypted = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const RarEntry& e = entries[i];
            if (e.name.empty() || e.index != static_cast<long>(i) || e.size < 0 || e.isLink || !e.linkTarget.empty())
                std::abort();
            // Every name comes from the file's own bytes.
            if (e.name.size() > size) std::abort();
            someEncrypted = someEncrypted || e.isEncrypted;
        }
        if (someEncrypted != anyEncrypted) std::abort();
    }

    std::vector<RarEntry> fromFile{untouched};
    bool fileEncrypted = true;
    if (readFromFile(data, size, &fromFile, &fileEncrypted) != read || fileEncrypted != anyEncrypted ||
        !sameEntries(fromFile, entries))
        std::abort();
    return 0;
}
