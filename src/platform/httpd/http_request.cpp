/*
 * Parses the head of an HTTP/1.x request one line at a time and answers questions about its header
 * fields. feedLine trims and counts each line, hands the first non-empty one to parseRequestLine
 * and every later one to parseField, and stops at the empty line that ends the head. Both parsers
 * fill the parser's own HttpRequest, which takeRequest then moves out. HeaderFields keeps fields
 * in arrival order and finds names by a linear scan with ASCII-only case folding. parseRequestHead
 * drives the same parser over a whole buffer, and parseContentLength checks one Content-Length
 * value.
 */
#include "platform/httpd/http_request.h"

#include <limits>

namespace platform::httpd {
namespace {

// Only A to Z are folded; every other byte, including those above 0x7F, must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 turns 'A'..'Z' into 'a'..'z' and leaves lowercase letters unchanged, so one
    // range test covers both cases; for example 'G' (0x47) becomes 'g' (0x67).
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool isToken(std::string_view s) {
    // An empty method or field name is refused, so a request line that starts with a space fails,
    // and so does a field line that starts with ':'.
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!isTokenChar(c)) return false;
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Only the first match is returned; later duplicates are seen only through combinedValue or count.
std::optional<std::string> HeaderFields::value(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (equalsIgnoringCase(n, name)) return v;
    return std::nullopt;
}

std::optional<std::string> HeaderFields::combinedValue(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& [n, v] : fields_) {
        if (!equalsIgnoringCase(n, name)) continue;
        // Two fields "Connection: keep-alive" and "connection: Upgrade" give "keep-alive,
        // Upgrade".
        if (out)
            *out += ", " + v;
        else
            out = v;
    }
    return out;
}

std::size_t HeaderFields::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& f : fields_)
        if (equalsIgnoringCase(f.first, name)) ++n;
    return n;
}

void HeaderFields::set(std::string_view name, std::string value) {
    // Every case variant of the name goes, and the new field is appended, so it moves to the end
    // of the order.
    std::erase_if(fields_, [&](const auto& f) { return equalsIgnoringCase(f.first, name); });
    fields_.emplace_back(std::string(name), std::move(value));
}

void HeaderFields::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

std::string HttpRequest::version() const {
    return "HTTP/" + std::to_string(versionMajor) + "." + std::to_string(versionMinor);
}

bool HttpRequest::keepAlive() const {
    // Connection is a comma-separated list of options.
    bool close = false, keep = false;
    if (auto v = fields.combinedValue("Connection")) {
        std::string_view rest = *v;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            // An empty item, as in "a,,b", trims to empty and matches neither option.
            std::string_view item = trimBlanks(rest.substr(0, comma));
            if (equalsIgnoringCase(item, "close")) close = true;
            if (equalsIgnoringCase(item, "keep-alive")) keep = true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    // "close" wins over "keep-alive" in any order; otherwise 1.1 stays open by default, and 1.0
    // stays open only with keep-alive, e.g. "Keep-Alive, foo".
    if (close) return false;
    if (versionMajor == 1 && versionMinor >= 1) return true;
    return keep;
}

void RequestHeadParser::reset() {
    request_ = HttpRequest{};
    lines_ = 0;
    haveRequestLine_ = false;
}

RequestHeadParser::Status RequestHeadParser::feedLine(std::string_view line) {
    // The length is checked before the ending is stripped, so CR LF counts toward kMaxLineLength.
    if (line.size() > kMaxLineLength) return Status::tooLarge;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Every line counts toward kMaxLines, including blank lines before the request line and the
    // final empty one, so leading blank lines cannot go on forever.
    if (++lines_ > kMaxLines) return Status::tooLarge;
    if (!haveRequestLine_) {
        // Empty lines before the request line are tolerated (RFC 7230 3.5).
        if (line.empty()) return Status::needMore;
        return parseRequestLine(line);
    }
    if (line.empty()) return Status::complete;
    return parseField(line);
}

RequestHeadParser::Status RequestHeadParser::parseRequestLine(std::string_view line) {
    // method SP request-target SP HTTP-version
    auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return Status::badRequest;
    auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return Status::badRequest;
    std::string_view method = line.substr(0, sp1);
    // The line is split at its first two spaces, so "GET /a b HTTP/1.1" leaves "b HTTP/1.1" as the
    // version and is refused below.
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty()) return Status::badRequest;
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f) return Status::badRequest;
    // HTTP-version = "HTTP/" DIGIT "." DIGIT; the name is case-sensitive. What
    // follows "HTTP/" is a version, however malformed, and only 1.0 and 1.1 are spoken.
    if (!version.starts_with("HTTP/")) return Status::badRequest;
    // The method and target are stored even when the version check that follows refuses the
    // request.
    request_.method = std::string(method);
    request_.target = std::string(target);
    haveRequestLine_ = true;
    const std::string_view number = version.substr(5);
    if (number != "1.0" && number != "1.1") return Status::versionNotSupported;
    request_.versionMajor = 1;
    // number is "1.0" or "1.1" here, so number[2] gives a minor version of 0 or 1.
    request_.versionMinor = number[2] - '0';
    return Status::needMore;
}

RequestHeadParser::Status RequestHeadParser::parseField(std::string_view line) {
    // A line starting with a blank would be an obsolete line folding: refused (RFC 7230 3.2.4).
    if (isBlank(line.front())) return Status::badRequest;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return Status::badRequest;
    std::string_view name = line.substr(0, colon);
    if (!isToken(name)) return Status::badRequest;  // also refuses blanks before the colon
    std::string_view value = trimBlanks(line.substr(colon + 1));
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return Status::badRequest;
    // add keeps repeated fields side by side, which lets callers detect duplicates such as
    // conflicting Content-Length values.
    request_.fields.add(std::string(name), std::string(value));
    return Status::needMore;
}

// Each line goes to the parser with its LF; consumed is set only when parsing stops, and any bytes
// after the head are left for the caller.
RequestHeadParser::Status parseRequestHead(std::string_view bytes, RequestHeadParser& parser, std::size_t* consumed) {
    std::size_t pos = 0;
    while (true) {
        auto nl = bytes.find('\n', pos);
        if (nl == std::string_view::npos) {
            // A line that already fills the limit has no room left for its ending.
            return bytes.size() - pos >= RequestHeadParser::kMaxLineLength ? RequestHeadParser::Status::tooLarge
                                                                           : RequestHeadParser::Status::needMore;
        }
        auto status = parser.feedLine(bytes.substr(pos, nl + 1 - pos));
        pos = nl + 1;
        if (status != RequestHeadParser::Status::needMore) {
            if (consumed) *consumed = pos;
            return status;
        }
    }
}

std::optional<std::uint64_t> parseContentLength(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The bound is checked before multiplying: with n at most (INT64_MAX − 9) / 10, n * 10 + 9
        // still fits, so no accepted value exceeds INT64_MAX, and a 20-digit value is refused.
        // Leading zeros pass, so "007" gives 7.
        if (n > (std::uint64_t(std::numeric_limits<std::int64_t>::max()) - 9) / 10) return std::nullopt;
        n = n * 10 + std::uint64_t(c - '0');
    }
    return n;
}

}  // namespace platform::httpd
