// The Range header parser: the ranges it accepts lie inside the content, in
// ascending order without overlap, and written back as a header they parse to
// themselves. Input: eight bytes of content length (the low bits pick a small
// length or a large one, up to what a file's size can be), then the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/httpd/byte_ranges.h"

using namespace platform::httpd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t total = 0;
    std::memcpy(&total, data, 8);
    // Mostly small contents, where the ranges and the content's end meet.
    total = (total & 3) != 0 ? (total >> 2) % 4096 : total >> 2;
    std::string_view header(reinterpret_cast<const char*>(data + 8), size - 8);
    const auto ranges = parseByteRanges(header, total);
    if (!ranges) return 0;
    if (ranges->empty()) std::abort();
    std::string again = "bytes=";
    for (std::size_t i = 0; i < ranges->size(); ++i) {
        const ByteRange& r = (*ranges)[i];
        if (r.first > r.last || r.last >= total) std::abort();
        if (i > 0 && r.first <= (*ranges)[i - 1].last) std::abort();
        again += (i ? "," : "") + std::to_string(r.first) + "-" + std::to_string(r.last);
    }
    const auto reparsed = parseByteRanges(again, total);
    if (!reparsed || *reparsed != *ranges) std::abort();
    return 0;
}
