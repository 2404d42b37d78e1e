/*
 * Parses text into URL values and percent-encodes or decodes their parts. fromString screens the
 * characters and escapes itself, then lets libcurl's URL parser validate and split the text. It
 * reads host, query and port from libcurl but takes scheme and path from the text, and forms that
 * libcurl rejects go to opaque. fileURLWithPath builds a URL by encoding with the path character
 * set, and path() decodes the stored raw path.
 */
#include "platform/core/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};

// Answers "" when libcurl reports the part missing or fails. The returned string is built from raw
// before hold frees it with curl_free.
std::string part(CURLU* u, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || !raw) return "";
    std::unique_ptr<char, CurlFree> hold(raw);
    return raw;
}

// A scheme as URLs spell it: a letter, then letters, digits, "+", "-" and ".".
size_t schemeLength(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    size_t i = 1;
    while (i < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    // Counts only when a colon follows: "http:x" gives 4, while "http" and "1a:x" give 0.
    return i < text.size() && text[i] == ':' ? i : 0;
}

}  // namespace

std::optional<URL> URL::opaque(const std::string& text) {
    // A scheme and a path that does not begin with "/" ("mailto:a@b", "http:%2F%2Fhost"): a URL
    // without authority, which libcurl does not take. The characters were checked already.
    const size_t n = schemeLength(text);
    if (n == 0 || (n + 1 < text.size() && text[n + 1] == '/')) return std::nullopt;
    URL url;
    url.text_ = text;
    url.scheme_ = text.substr(0, n);
    // Example: "news:x?y#z" gives scheme "news", path "x" and query "y"; the fragment is dropped.
    std::string rest = text.substr(n + 1);
    rest = rest.substr(0, rest.find('#'));
    const size_t q = rest.find('?');
    url.rawPath_ = rest.substr(0, q);
    if (q != std::string::npos) url.query_ = rest.substr(q + 1);
    return url;
}

std::optional<URL> URL::fromString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Refuse what libcurl would quietly accept or repair: control bytes, spaces,
    // bytes outside ASCII, and characters a URL never holds unescaped.
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return std::nullopt;
    }
    // A malformed escape makes no URL either.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // An escape needs two characters after the percent sign: in "a%4" the sign at index 1
            // has only one after it, so the text is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            if (!std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return std::nullopt;
        }
    }
    std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    const std::string s(text);
    // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it cannot fetch; text it still refuses
    // may be an opaque URL.
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return opaque(s);
    URL url;
    url.text_ = s;
    // Scheme and host keep the case they were written in.
    url.scheme_ = s.substr(0, s.find(':'));
    // A host is there only when "//" and a non-empty authority follow the scheme:
    // "scheme:/x" and "scheme:///x" have none, whatever libcurl makes of them.
    const std::string afterScheme = s.substr(url.scheme_.size() + 1);
    const bool hasAuthority = afterScheme.rfind("//", 0) == 0 && afterScheme.size() > 2 && afterScheme[2] != '/';
    if (hasAuthority) {
        url.host_ = part(u.get(), CURLUPART_HOST);
        url.rawPath_ = part(u.get(), CURLUPART_PATH);
    } else {
        std::string rest = afterScheme;
        rest = rest.substr(0, rest.find_first_of("?#"));
        if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
        url.rawPath_ = rest;
    }
    // The query and the port come from libcurl in both branches.
    url.query_ = part(u.get(), CURLUPART_QUERY);
    const std::string port = part(u.get(), CURLUPART_PORT);
    if (!port.empty()) url.port_ = std::stoi(port);
    return url;
}

URL URL::fileURLWithPath(std::string_view path) {
    URL url;
    url.scheme_ = "file";
    url.rawPath_ = percentEncode(path, CharacterSet::urlPathAllowed());
    url.text_ = "file://" + url.rawPath_;
    return url;
}

std::string URL::path() const {
    auto decoded = percentDecode(rawPath_);
    // A malformed escape leaves the path undecoded instead of failing.
    return decoded ? *decoded : rawPath_;
}

CharacterSet::CharacterSet(std::string_view extra) {
    // Only ASCII letters and digits are allowed by default, so bytes above 127 are always escaped
    // unless they are added as extra.
    for (int c = 0; c < 256; ++c) allowed_[c] = std::isalnum(c) && c < 128;
    for (unsigned char c : extra) allowed_[c] = true;
}

// The host set allows brackets but not "/" or "@"; the path set allows both of those; the query
// set also adds "?".
const CharacterSet& CharacterSet::urlHostAllowed() {
    static const CharacterSet set("!$&'()*+,-.:;=[]_~");
    return set;
}
const CharacterSet& CharacterSet::urlPathAllowed() {
    static const CharacterSet set("!$&'()*+,-./:;=@_~");
    return set;
}
const CharacterSet& CharacterSet::urlQueryAllowed() {
    static const CharacterSet set("!$&'()*+,-./:;=?@_~");
    return set;
}

std::string percentEncode(std::string_view text, const CharacterSet& allowed) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (allowed.contains(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            // Each disallowed byte becomes three characters in uppercase hex: a space becomes
            // "%20", and a two-byte UTF-8 character becomes six.
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A truncated or non-hex escape refuses the whole text. Both hex cases are read, and "%2F"
        // yields a plain "/".
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = val(text[i + 1]), lo = val(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace platform
