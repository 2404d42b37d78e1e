// Byte ranges of a "Range" request header (RFC 7233, unit "bytes").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::httpd {

struct ByteRange {
    std::uint64_t first = 0;  // first byte, inclusive
    std::uint64_t last = 0;   // last byte, inclusive
    std::uint64_t length() const { return last - first + 1; }
    bool operator==(const ByteRange&) const = default;
};

// The ranges to send for a representation of `contentLength` bytes, in ascending
// order, or nothing when the whole representation is to be sent instead: a header
// that does not parse, a unit other than "bytes", a range that starts beyond the
// content (or an empty suffix), or ranges that overlap.
std::optional<std::vector<ByteRange>> parseByteRanges(std::string_view header, std::uint64_t contentLength);

}  // namespace platform::httpd
