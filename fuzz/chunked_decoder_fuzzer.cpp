// The chunked body decoder: the body fed in one piece and fed in small pieces
// (as it arrives from a socket) decodes to the same bytes and ends in the same
// state, never produces more than it is allowed per call, and never more data
// than it read. Input: one byte for the per-call limit, one for the pieces'
// sizes, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/httpd/chunked_decoder.h"

using platform::httpd::ChunkedDecoder;

namespace {

struct Decoded {
    std::string out;
    ChunkedDecoder::State state;
    std::size_t consumed = 0;
};

// Feeds `body` in pieces whose sizes come from `seed` (0: one piece).
Decoded decode(std::string_view body, std::size_t maxOut, std::uint8_t seed) {
    ChunkedDecoder decoder;
    Decoded d;
    std::uint32_t rng = seed;
    std::size_t at = 0;
    while (at < body.size() && !decoder.done() && !decoder.failed()) {
        std::size_t piece = body.size() - at;
        if (seed != 0) {
            rng = rng * 1103515245u + 12345u;
            piece = std::min<std::size_t>(piece, 1 + (rng >> 16) % 17);
        }
        std::string_view in = body.substr(at, piece);
        // Each piece is offered until the decoder takes all of it or stops.
        for (int call = 0; !in.empty() && !decoder.done() && !decoder.failed(); ++call) {
            const std::size_t before = in.size(), produced = d.out.size();
            decoder.decode(in, d.out, maxOut);
            if (d.out.size() - produced > maxOut) std::abort();
            if (in.size() == before && d.out.size() == produced) std::abort();  // no progress on bytes it could take
            if (call > 1 << 20) std::abort();
        }
        at += piece - in.size();
        if (!in.empty()) break;
    }
    d.state = decoder.state();
    d.consumed = at;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t maxOut = 1 + data[0];
    const std::uint8_t seed = data[1] | 1;
    std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    const Decoded whole = decode(body, maxOut, 0);
    const Decoded pieces = decode(body, maxOut, seed);
    if (whole.out.size() > whole.consumed) std::abort();
    if (whole.out != pieces.out || whole.state != pieces.state || whole.consumed != pieces.consumed) std::abort();
    return 0;
}
