// Request heads: the line parser, then the pieces read from its fields (the
// length, the byte ranges) and a chunked body made of what follows the head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/httpd/byte_ranges.h"
#include "platform/httpd/chunked_decoder.h"
#include "platform/httpd/http_request.h"

using namespace platform::httpd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    RequestHeadParser parser;
    std::size_t used = 0;
    auto status = parseRequestHead(in, parser, &used);
    // The 101st line is counted and refused, never accepted.
    if (parser.linesRead() > RequestHeadParser::kMaxLines && status != RequestHeadParser::Status::tooLarge)
        std::abort();
    if (status != RequestHeadParser::Status::complete) return 0;
    // No accepted line is longer than the limit, its ending counted.
    for (std::size_t at = 0; at < used;) {
        const std::size_t end = in.find('\n', at);
        if (end == std::string_view::npos || end + 1 - at > RequestHeadParser::kMaxLineLength) std::abort();
        at = end + 1;
    }
    const HttpRequest& request = parser.request();
    if (request.method.empty() || request.target.empty()) std::abort();
    (void)request.keepAlive();
    for (const auto& [name, value] : request.fields.all()) {
        if (name.empty() || value.find('\r') != std::string::npos || value.find('\n') != std::string::npos)
            std::abort();
        auto length = parseContentLength(value);
        if (equalsIgnoringCase(name, "Range")) {
            const std::uint64_t total = length.value_or(1000);
            if (auto ranges = parseByteRanges(value, total)) {
                std::uint64_t previousEnd = 0;
                bool first = true;
                for (const auto& r : *ranges) {
                    if (r.first > r.last || r.last >= total || (!first && r.first <= previousEnd)) std::abort();
                    previousEnd = r.last;
                    first = false;
                }
            }
        }
    }
    ChunkedDecoder decoder;
    std::string_view body = in.substr(used);
    std::string out;
    while (!body.empty() && !decoder.done() && !decoder.failed()) {
        std::size_t before = body.size(), produced = out.size();
        decoder.decode(body, out, 64);
        if (out.size() - produced > 64) std::abort();
        if (body.size() == before && out.size() == produced) break;
    }
    return 0;
}
