#include "downloads/screens/link_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "foundation/kt_utility.h"
#include "platform/core/path.h"

namespace downloads {
namespace {

constexpr std::string_view kCutMarker = "?/";
constexpr std::string_view kTitleMarker = "&title=";

// A word character of the Unicode-aware class: alphabetic characters (the letters, the letter
// numbers and the few symbols that count as alphabetic), marks, decimal digits, connector
// punctuation, and the zero-width joiner and non-joiner.
constexpr char kWordCharacter[] =
    R"([\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}\x{24B6}-\x{24E9}\x{1F130}-\x{1F149}\x{1F150}-\x{1F169}\x{1F170}-\x{1F189}])";

// The pattern with each \w spelled out; RE2 runs in time linear in the input and needs no stack
// that grows with it.
const RE2& linkPattern() {
    static const RE2* pattern = [] {
        const std::string w = kWordCharacter;
        const std::string text = "((https|http)://)((" + w + "|-)+)(([.]|[/])((" + w + "|-)+))+";
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingUTF8);
        options.set_case_sensitive(true);
        options.set_log_errors(false);
        return new RE2(text, options);
    }();
    return *pattern;
}

// The text between the first occurrence of the marker and the next one (or the end).
std::optional<std::string> secondPart(std::string_view text, std::string_view marker) {
    const auto first = text.find(marker);
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(first + marker.size());
    return std::string(rest.substr(0, rest.find(marker)));
}

// The text before the first occurrence of the marker (all of it when there is none).
std::string beforeFirst(std::string_view text, std::string_view marker) {
    return std::string(text.substr(0, text.find(marker)));
}

}  // namespace

bool matchesLinkPattern(std::string_view text) {
    return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), linkPattern());
}

bool isLinkOfHost(std::string_view link, std::string_view host) {
    return !host.empty() && link.find(host) != std::string_view::npos;
}

WantedDownload wantedDownload(const std::string& link, const std::string& fileHost) {
    WantedDownload wanted{platform::path::lastPathComponent(link), link};
    if (isLinkOfHost(link, fileHost) && link.find(kCutMarker) != std::string::npos) {
        wanted.requestLink = beforeFirst(link, kCutMarker);
        if (auto title = secondPart(wanted.requestLink, kTitleMarker)) wanted.fileName = *title;
    }
    return wanted;
}

std::string collisionFreeName(const std::string& folder, const std::string& wantedName) {
    // A file name holds no NUL: the file system would see the name cut at the first one.
    std::string name = platform::path::lastPathComponent(wantedName);
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    return KTUtility::getUniqueFileNameWithPath(platform::path::appendingPathComponent(folder, name));
}

std::optional<platform::URL> repairedURL(const std::string& link) {
    if (auto url = platform::URL::fromString(link)) return url;
    return platform::URL::fromString(platform::percentEncode(link, platform::CharacterSet::urlHostAllowed()));
}

std::optional<platform::URL> repairedDownloadURL(const std::string& link) {
    if (auto url = platform::URL::fromString(link)) return url;
    // The characters a URL is made of, the delimiters of its parts included.
    static const platform::CharacterSet urlCharacters("-._~:/?#[]@!$&'()*+,;=");
    static const char* hex = "0123456789ABCDEF";
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string encoded;
    encoded.reserve(link.size());
    for (size_t i = 0; i < link.size(); ++i) {
        const auto c = static_cast<unsigned char>(link[i]);
        const bool escape = c == '%' && i + 2 < link.size() && isHex(link[i + 1]) && isHex(link[i + 2]);
        if (escape || urlCharacters.contains(c)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 15]);
        }
    }
    if (auto url = platform::URL::fromString(encoded)) return url;
    return repairedURL(link);
}

std::string streamLink(const std::string& link, const std::string& fileHost) {
    if (isLinkOfHost(link, fileHost) && link.find(kCutMarker) != std::string::npos)
        return beforeFirst(link, kCutMarker);
    return link;
}

std::string streamTitle(const std::string& link) {
    const auto part = secondPart(link, kCutMarker);
    return part ? platform::path::deletingPathExtension(*part) : std::string();
}

}  // namespace downloads
