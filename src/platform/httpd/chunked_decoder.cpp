/*
 * Decodes a chunked body fed in pieces of any size, as a state machine. A size line leads to data,
 * data to its closing empty line, a zero size to trailer lines, and the empty line after them to
 * done. line_ gathers a line across calls, so a line split between two buffers is still read
 * whole. A malformed line, an overlong line or too many trailer lines sets the error state, which
 * stops all further decoding.
 */
#include "platform/httpd/chunked_decoder.h"

#include <algorithm>

#include "platform/httpd/http_request.h"

namespace platform::httpd {

// Returns true only with a complete line, its CR removed. `line` is a view of line_, so each
// caller clears line_ once it has used the line.
bool ChunkedDecoder::takeLine(std::string_view& in, std::string_view& line) {
    auto nl = in.find('\n');
    if (nl == std::string_view::npos) {
        line_.append(in);
        in = {};
        // A partial line that is already too long fails without waiting for its end, so line_
        // cannot grow without bound.
        if (line_.size() > RequestHeadParser::kMaxLineLength) state_ = State::error;
        return false;
    }
    line_.append(in.substr(0, nl));
    in.remove_prefix(nl + 1);
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.size() > RequestHeadParser::kMaxLineLength) {
        state_ = State::error;
        return false;
    }
    line = line_;
    return true;
}

void ChunkedDecoder::decode(std::string_view& in, std::string& out, std::size_t maxOut) {
    std::size_t produced = 0;
    while (!in.empty() && state_ != State::done && state_ != State::error) {
        std::string_view line;
        switch (state_) {
            case State::size: {
                if (!takeLine(in, line)) break;
                std::string_view hex = line.substr(0, line.find(';'));
                while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\t')) hex.remove_suffix(1);
                // At most 15 hex digits keeps n below 2^60, so n * 16 cannot overflow. For
                // example, "1a;ext=x" gives 26.
                if (hex.empty() || hex.size() > 15) {
                    state_ = State::error;
                    break;
                }
                std::uint64_t n = 0;
                for (char c : hex) {
                    int d = (c >= '0' && c <= '9')   ? c - '0'
                            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                     : -1;
                    if (d < 0) {
                        state_ = State::error;
                        return;
                    }
                    n = n * 16 + std::uint64_t(d);
                }
                line_.clear();
                remaining_ = n;
                state_ = n == 0 ? State::trailer : State::data;
                break;
            }
            case State::data: {
                // Stops once maxOut bytes were produced in this call, leaving the rest of `in` for
                // the next call.
                if (produced >= maxOut) return;
                std::size_t take = std::min<std::uint64_t>({remaining_, in.size(), maxOut - produced});
                out.append(in.substr(0, take));
                in.remove_prefix(take);
                produced += take;
                remaining_ -= take;
                if (remaining_ == 0) state_ = State::dataEnd;
                break;
            }
            case State::dataEnd:
                if (!takeLine(in, line)) break;
                if (!line.empty()) {
                    state_ = State::error;
                    break;
                }
                line_.clear();
                state_ = State::size;
                break;
            case State::trailer:
                if (!takeLine(in, line)) break;
                if (line.empty())
                    state_ = State::done;
                else if (++trailerLines_ > RequestHeadParser::kMaxLines)
                    state_ = State::error;
                line_.clear();
                break;
            case State::done:
            case State::error:
                break;
        }
    }
}

}  // namespace platform::httpd
