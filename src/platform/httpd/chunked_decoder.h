// Incremental decoder of a chunked request body (RFC 7230 4.1). Chunk
// extensions and trailer fields are read and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::httpd {

class ChunkedDecoder {
public:
    enum class State { size, data, dataEnd, trailer, done, error };

    // Consumes bytes from `in` (advancing it) and appends decoded data to `out`,
    // at most `maxOut` bytes per call. Stops at the end of the body.
    void decode(std::string_view& in, std::string& out, std::size_t maxOut);
    State state() const { return state_; }
    bool done() const { return state_ == State::done; }
    bool failed() const { return state_ == State::error; }

private:
    bool takeLine(std::string_view& in, std::string_view& line);

    State state_ = State::size;
    std::string line_;
    std::uint64_t remaining_ = 0;
    int trailerLines_ = 0;
};

}  // namespace platform::httpd
