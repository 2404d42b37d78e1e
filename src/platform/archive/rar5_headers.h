#pragma once
// The entries of a plain RAR 5 archive read from its own headers, every header's checksum
// verified, so that opening it needs no tool. This reads whatever file a user opens, so it
// trusts nothing in it (fuzz/rar5_headers_fuzzer.cpp).

#include <cstddef>
#include <vector>

#include "platform/archive/rar_entry.h"

namespace platform::archive {

// False for anything not read with certainty here: RAR 4, a volume, encrypted headers, a link, a
// header split across volumes or of an unknown type, a damaged header, no end-of-archive header,
// or no entry; then `entries` and `anyEncrypted` are left as they were, and the tools' listing
// decides. It still decides what an extraction commits. The descriptor must be of a regular
// file; it is read at offsets (pread), so its position does not move.
bool readRar5Headers(int fd, std::vector<RarEntry>* entries, bool* anyEncrypted);
// The same, over the bytes of a whole archive in memory.
bool readRar5Headers(const unsigned char* data, std::size_t size, std::vector<RarEntry>* entries, bool* anyEncrypted);

}  // namespace platform::archive
