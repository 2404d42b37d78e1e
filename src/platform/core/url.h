#pragma once
// A strict URL value over libcurl's URL parser. A text parses only when it is
// an absolute URL with a scheme; spaces and other characters a URL cannot
// hold are refused. A scheme followed by a path without "/" ("mailto:a@b")
// is a URL without authority. The text is kept exactly as given.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
public:
    static std::optional<URL> fromString(std::string_view text);
    // file:// URL for an absolute path (characters outside the path set escaped).
    static URL fileURLWithPath(std::string_view path);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // as written
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    std::string path() const;  // percent-decoded
    const std::string& query() const { return query_; }
    bool isFileURL() const { return scheme_ == "file"; }

    bool operator==(const URL& o) const { return text_ == o.text_; }

private:
    static std::optional<URL> opaque(const std::string& text);
    std::string text_, scheme_, host_, rawPath_, query_;
    std::optional<int> port_;
};

class CharacterSet {
public:
    // ASCII letters, digits and ! $ & ' ( ) * + , - . : ; = [ ] _ ~
    static const CharacterSet& urlHostAllowed();
    // ASCII letters, digits and ! $ & ' ( ) * + , - . / : ; = @ _ ~
    static const CharacterSet& urlPathAllowed();
    // ASCII letters, digits and ! $ & ' ( ) * + , - . / : ; = ? @ _ ~
    static const CharacterSet& urlQueryAllowed();
    bool contains(unsigned char c) const { return allowed_[c]; }
    explicit CharacterSet(std::string_view extra);

private:
    bool allowed_[256] = {};
};

// Every byte outside the set becomes %XX (upper-case hex) of its UTF-8 byte.
std::string percentEncode(std::string_view text, const CharacterSet& allowed);
// nullopt when an escape is malformed ("%G1", a lone "%").
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace platform
