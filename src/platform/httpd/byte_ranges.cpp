/*
 * Parses a Range header value into byte ranges that are validated, clipped to the content length
 * and sorted, and rejects the whole header as soon as one element is bad.
 */
#include "platform/httpd/byte_ranges.h"

#include <algorithm>

#include "platform/httpd/http_request.h"

namespace platform::httpd {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Each comma-separated element is "first-last", "first-" (up to the end) or "-n" (the last n
// bytes). An element without a dash makes the result nothing.
std::optional<std::vector<ByteRange>> parseByteRanges(std::string_view header, std::uint64_t contentLength) {
    header = trim(header);
    auto eq = header.find('=');
    if (eq == std::string_view::npos || !equalsIgnoringCase(trim(header.substr(0, eq)), "bytes")) return std::nullopt;
    std::string_view rest = header.substr(eq + 1);
    std::vector<ByteRange> ranges;
    bool any = false;
    while (true) {
        auto comma = rest.find(',');
        std::string_view element = trim(rest.substr(0, comma));
        if (!element.empty()) {  // empty list elements are allowed by the list rule
            any = true;
            auto dash = element.find('-');
            if (dash == std::string_view::npos) return std::nullopt;
            std::string_view a = element.substr(0, dash), b = element.substr(dash + 1);
            ByteRange r;
            if (a.empty()) {
                auto suffix = parseContentLength(b);
                if (!suffix || *suffix == 0 || contentLength == 0) return std::nullopt;
                // With contentLength 1000, "-300" gives 700..999, and "-5000" gives 0..999.
                r.first = *suffix >= contentLength ? 0 : contentLength - *suffix;
                r.last = contentLength - 1;
            } else {
                auto first = parseContentLength(a);
                if (!first) return std::nullopt;
                std::optional<std::uint64_t> last;
                if (!b.empty()) {
                    last = parseContentLength(b);
                    if (!last || *last < *first) return std::nullopt;
                }
                // A start at or past the end rejects the header, while an end past it is clipped.
                // With contentLength 100, "50-500" gives 50..99 and "100-" gives nothing.
                if (*first >= contentLength) return std::nullopt;
                r.first = *first;
                r.last = last ? std::min(*last, contentLength - 1) : contentLength - 1;
            }
            ranges.push_back(r);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // A list of only empty elements, such as "bytes=,", holds no range and yields nothing.
    if (!any) return std::nullopt;
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& x, const ByteRange& y) { return x.first < y.first; });
    // After sorting by start, ranges overlap when one starts at or before the previous one's last
    // byte. For example, 0-10 and 10-20 share byte 10 and are rejected.
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first <= ranges[i - 1].last) return std::nullopt;
    return ranges;
}

}  // namespace platform::httpd
