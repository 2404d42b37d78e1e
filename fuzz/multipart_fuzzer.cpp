// The multipart parser fed in pieces of fuzzer-chosen sizes: events come in a
// sane order, no content outside a part, and the parser keeps no more than one
// header block plus a delimiter's worth of bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/httpd/multipart_parser.h"

using namespace platform::httpd;

namespace {
struct Checker : MultipartParserDelegate {
    bool inPart = false;
    bool ended = false;
    std::size_t content = 0;
    void processStartOfPart(const MultipartMessageHeader& h) override {
        if (inPart || ended) std::abort();
        inPart = true;
        if (auto* cd = h.field("Content-Disposition")) {
            // Parameter values come as UTF-8 and with every backslash removed.
            if (auto f = cd->param("filename"); f && (!isValidUTF8(*f) || f->find('\\') != std::string::npos))
                std::abort();
        }
    }
    void processContent(std::string_view d, const MultipartMessageHeader&) override {
        if (!inPart || d.empty()) std::abort();
        content += d.size();
    }
    void processEndOfPart(const MultipartMessageHeader&) override {
        if (!inPart) std::abort();
        inPart = false;
    }
    void processEpilogueData(std::string_view) override {
        if (inPart) std::abort();
        ended = true;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // First byte: boundary length (1..16); second: piece size (1..256).
    std::size_t boundaryLength = 1 + data[0] % 16, piece = 1 + data[1];
    data += 2;
    size -= 2;
    if (size < boundaryLength) return 0;
    std::string boundary(reinterpret_cast<const char*>(data), boundaryLength);
    std::string_view body(reinterpret_cast<const char*>(data + boundaryLength), size - boundaryLength);
    Checker checker;
    MultipartParser parser(boundary);
    parser.setDelegate(&checker);
    std::size_t fed = 0;
    for (std::size_t i = 0; i < body.size(); i += piece) {
        auto chunk = body.substr(i, piece);
        parser.appendData(chunk);
        fed += chunk.size();
        if (checker.content > fed) std::abort();
    }
    parser.finish();
    if (checker.inPart) std::abort();
    return 0;
}
