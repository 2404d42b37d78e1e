/*
 * Walks the headers of a RAR 5 archive one block at a time, starting just past the 8-byte
 * signature. It reads through a readAt callable, so a descriptor (pread) and a buffer in memory
 * share one parser. Each block's CRC32 is checked over its size field and header before any field
 * is read. The main header must come first, file headers become RarEntry values, service headers
 * are passed over, and the end header stops the walk. Anything unexpected stops it too, and only a
 * walk that reached the end header with at least one entry fills the outputs. HeaderReader is a
 * bounds-checked cursor whose failures latch ok() false, so a run of reads is checked once after
 * it.
 */
#include "platform/archive/rar5_headers.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <zlib.h>

namespace platform::archive {

namespace {

// Reads RAR 5 headers from a buffer.
class HeaderReader {
public:
    HeaderReader(const unsigned char* data, std::size_t size) : p_(data), end_(data + size) {}
    // Seven bits per byte, lowest first, a set high bit meaning more follow: bytes 0x85 0x01 give
    // 5 | 1 << 7 = 133. Running out of bytes, or a tenth byte that still asks for more, latches
    // failure and returns 0.
    std::uint64_t vint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64 && p_ < end_; shift += 7) {
            const unsigned char c = *p_++;
            value |= static_cast<std::uint64_t>(c & 0x7F) << shift;
            if (!(c & 0x80)) return value;
        }
        ok_ = false;
        return 0;
    }
    // An overlong skip moves to the end, so every later read fails too.
    void skip(std::uint64_t n) {
        if (n > static_cast<std::uint64_t>(end_ - p_)) {
            ok_ = false;
            p_ = end_;
        } else {
            p_ += n;
        }
    }
    std::string text(std::uint64_t n) {
        const unsigned char* from = p_;
        skip(n);
        return ok_ ? std::string(reinterpret_cast<const char*>(from), n) : std::string();
    }
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    bool ok() const { return ok_; }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    bool ok_ = true;
};

// The archive of `size` bytes is read through readAt(buffer, count, offset), which answers as
// pread does: the number of bytes read, fewer at the end.
template <typename ReadAt>
bool readHeaders(std::uint64_t size, ReadAt readAt, std::vector<RarEntry>* entries, bool* anyEncrypted) {
    std::vector<RarEntry> found;
    bool encrypted = false, sawMain = false, sawEnd = false;
    unsigned char sig[8];
    std::uint64_t pos = 8;
    bool ok = readAt(sig, 8, 0) == 8 &&
              std::string_view(reinterpret_cast<char*>(sig), 8) == std::string_view("Rar!\x1a\x07\x01\x00", 8);
    std::vector<unsigned char> header;
    while (ok && !sawEnd) {
        // CRC (4), header size (a vint of at most 3 bytes: headers stay under 2 MiB), header.
        unsigned char head[7];
        // Up to 7 bytes: the 4-byte CRC and at most 3 size bytes; fewer than 5 cannot hold the CRC
        // and one size byte, and that ends the walk without an end header.
        const ssize_t got = pos < size ? readAt(head, sizeof head, pos) : 0;
        if (got < 5) break;
        HeaderReader sizeReader(head + 4, static_cast<std::size_t>(got) - 4);
        const std::uint64_t headerSize = sizeReader.vint();
        // The bytes the size vint took: with 7 bytes read and a one-byte vint, 2 are left and 7 -
        // 4 - 2 = 1.
        const std::size_t sizeBytes = static_cast<std::size_t>(got) - 4 - sizeReader.left();
        if (!sizeReader.ok() || sizeBytes > 3 || headerSize == 0 || headerSize > (2u << 20)) break;
        header.resize(sizeBytes + headerSize);
        // The buffer holds the size vint and the header body, which are exactly the bytes the CRC
        // covers.
        if (readAt(header.data(), header.size(), pos + 4) != static_cast<ssize_t>(header.size())) break;
        const std::uint32_t crc = static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
                                  static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
        if (::crc32(0, header.data(), static_cast<uInt>(header.size())) != crc) break;
        HeaderReader r(header.data() + sizeBytes, headerSize);
        const std::uint64_t type = r.vint(), flags = r.vint();
        // Flag 0x0001 announces an extra area, 0x0002 a data area after the header; each carries
        // its size here.
        const std::uint64_t extraSize = flags & 0x0001 ? r.vint() : 0;
        const std::uint64_t dataSize = flags & 0x0002 ? r.vint() : 0;
        if (!r.ok() || (flags & 0x0018) || extraSize > r.left()) break;  // split across volumes
        if (type == 1) {                                                 // main: not a volume
            if (sawMain || !found.empty() || (r.vint() & 0x0001)) break;
            sawMain = true;
        } else if (type == 2) {  // file
            if (!sawMain) break;
            // Fixed field order: file flags, unpacked size, attributes, optional time and CRC,
            // compression, host system, name length, name.
            const std::uint64_t fileFlags = r.vint(), unpackedSize = r.vint();
            r.vint();                           // attributes
            if (fileFlags & 0x0002) r.skip(4);  // modification time
            if (fileFlags & 0x0004) r.skip(4);  // data CRC
            r.vint();                           // compression
            r.vint();                           // host system
            const std::uint64_t nameSize = r.vint();
            RarEntry e;
            e.name = r.text(nameSize);
            // Once the name is read, exactly the extra area must remain; otherwise the name length
            // and the header size disagree.
            if (!r.ok() || (fileFlags & 0x0008) || e.name.empty() || r.left() != extraSize) break;  // size unknown
            // The extra area: records of size, type, data. Encryption (1) marks the entry;
            // a redirection (5) is a link, left to the tools.
            bool plain = true;
            // Each record's size counts the bytes after its own size vint, so after reading the
            // type the rest is skipped. For example, size 6 with a one-byte type skips 5.
            while (plain && r.left() > 0) {
                const std::uint64_t recordSize = r.vint();
                const std::size_t before = r.left();
                const std::uint64_t recordType = r.vint();
                plain = r.ok() && recordSize > 0 && recordSize <= before && recordType != 5;
                if (recordType == 1) e.isEncrypted = true;
                if (plain) r.skip(recordSize - (before - r.left()));
            }
            if (!plain || !r.ok()) break;
            // The position among file headers alone; service headers are not counted.
            e.index = static_cast<long>(found.size());
            e.size = static_cast<std::int64_t>(std::min<std::uint64_t>(unpackedSize, INT64_MAX));
            e.isDirectory = fileFlags & 0x0001;
            encrypted = encrypted || e.isEncrypted;
            found.push_back(std::move(e));
        } else if (type == 3) {  // service data (comment, quick open, ...): not an entry
            if (!sawMain) break;
        } else if (type == 5) {  // end of archive: not followed by another volume
            if (!sawMain || (r.vint() & 0x0001) || !r.ok()) break;
            sawEnd = true;
        } else {  // encrypted headers (4) or unknown
            break;
        }
        // The next block starts after the CRC, the header and its data area. The data size is
        // checked alone first so that a huge value cannot wrap the sum below the file size. A data
        // area that runs past the end fails even an end header.
        const std::uint64_t next = pos + 4 + header.size() + dataSize;
        if (dataSize > size || next > size) {
            sawEnd = false;
            break;
        }
        pos = next;
    }
    // On failure the outputs stay as they were.
    if (!sawEnd || found.empty()) return false;
    *entries = std::move(found);
    *anyEncrypted = encrypted;
    return true;
}

}  // namespace

bool readRar5Headers(int fd, std::vector<RarEntry>* entries, bool* anyEncrypted) {
    struct stat st {};
    // Only a regular file has a meaningful size for the offsets below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto readAt = [fd](void* buffer, std::size_t count, std::uint64_t offset) {
        return ::pread(fd, buffer, count, static_cast<off_t>(offset));
    };
    return readHeaders(static_cast<std::uint64_t>(st.st_size), readAt, entries, anyEncrypted);
}

bool readRar5Headers(const unsigned char* data, std::size_t size, std::vector<RarEntry>* entries, bool* anyEncrypted) {
    // Answers as pread does: 0 at or past the end, a short count at the end.
    const auto readAt = [data, size](void* buffer, std::size_t count, std::uint64_t offset) -> ssize_t {
        if (offset >= size) return 0;
        const std::size_t n = std::min<std::uint64_t>(count, size - offset);
        std::memcpy(buffer, data + offset, n);
        return static_cast<ssize_t>(n);
    };
    return readHeaders(size, readAt, entries, anyEncrypted);
}

}  // namespace platform::archive
