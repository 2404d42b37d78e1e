// The head of one HTTP/1.x request and the line-by-line parser that builds it.
// The parser is fed one line at a time so that the connection can bound every
// line in length and in time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::httpd {

// Header fields in arrival order; names compare without regard to ASCII case.
class HeaderFields {
public:
    // The value of the first field of that name, or nothing.
    std::optional<std::string> value(std::string_view name) const;
    // All values of that name joined with ", " (RFC 7230 list form), or nothing.
    std::optional<std::string> combinedValue(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    // Replaces every field of that name by one field with the value.
    void set(std::string_view name, std::string value);
    void add(std::string name, std::string value);
    void clear() { fields_.clear(); }
    const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

struct HttpRequest {
    std::string method;
    std::string target;  // as the client sent it, escapes and query included
    int versionMajor = 1;
    int versionMinor = 1;
    HeaderFields fields;

    std::string version() const;  // "HTTP/1.1"
    // Whether the connection may stay open after this request's reply.
    bool keepAlive() const;
};

class RequestHeadParser {
public:
    static constexpr std::size_t kMaxLineLength = 8190;  // bytes of a line, its ending included
    static constexpr int kMaxLines = 100;

    enum class Status {
        needMore,             // feed the next line
        complete,             // the empty line after the fields arrived
        badRequest,           // reply 400 and close
        versionNotSupported,  // reply 505 and close
        tooLarge,             // close without a reply (too many lines, or a line too long)
    };

    // One line as it arrived, with its CR LF (a lone LF ending is accepted too).
    Status feedLine(std::string_view line);
    void reset();
    int linesRead() const { return lines_; }
    const HttpRequest& request() const { return request_; }
    HttpRequest takeRequest() { return std::move(request_); }

private:
    Status parseRequestLine(std::string_view line);
    Status parseField(std::string_view line);

    HttpRequest request_;
    int lines_ = 0;
    bool haveRequestLine_ = false;
};

// Splits a whole head given at once into lines and feeds them; for tests and fuzzing.
// `consumed` receives the number of bytes used when the head is complete.
RequestHeadParser::Status parseRequestHead(std::string_view bytes, RequestHeadParser& parser,
                                           std::size_t* consumed = nullptr);

// Content-Length as RFC 7230 has it: digits only, no sign, fits 63 bits.
std::optional<std::uint64_t> parseContentLength(std::string_view text);

}  // namespace platform::httpd
