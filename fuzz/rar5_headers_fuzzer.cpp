// The RAR 5 header reader, over any file a user may open. When it says it has read an
// archive, it has at least one entry, each with a name, numbered in order, of no negative size,
// never a link, the archive marked encrypted exactly when an entry is; when it says it has not,
// it leaves what it was given untouched. Read from a file descriptor (as when an archive is
// opened) it answers as it does over the same bytes in memory.
// Every header carries a CRC, which almost any mutation breaks; so most mutated inputs have their
// headers' CRCs written anew (LLVMFuzzerCustomMutator below), and the reader gets past them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <zlib.h>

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

// Writes each header's CRC as it should be, walking the chain of headers from the signature on
// (CRC, header size, type, flags, [extra area size], [data size], ..., data) as far as it holds.
void repairCrcs(std::uint8_t* data, std::size_t size) {
    std::size_t pos = 8;
    while (pos + 5 <= size) {
        std::size_t at = pos + 4;
        const auto vint = [&](std::uint64_t* value) {
            *value = 0;
            for (int shift = 0; shift < 64 && at < size; shift += 7) {
                const std::uint8_t c = data[at++];
                *value |= static_cast<std::uint64_t>(c & 0x7F) << shift;
                if (!(c & 0x80)) return true;
            }
            return false;
        };
        std::uint64_t headerSize = 0, type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (!vint(&headerSize) || headerSize == 0 || headerSize > size - at) return;
        const std::size_t end = at + headerSize;
        const std::uint32_t crc =
            static_cast<std::uint32_t>(::crc32(0, data + pos + 4, static_cast<uInt>(end - pos - 4)));
        for (int i = 0; i < 4; ++i) data[pos + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        if (!vint(&type) || !vint(&flags) || ((flags & 1) && !vint(&extraSize)) || ((flags & 2) && !vint(&dataSize)) ||
            at > end || dataSize > size - end)
            return;
        pos = end + dataSize;
    }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    // One in eight keeps its broken CRCs, for the reader's refusals.
    if (std::minstd_rand(seed)() % 8 != 0) repairCrcs(data, size);
    return size;
}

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
