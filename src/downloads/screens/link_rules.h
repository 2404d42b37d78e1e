#pragma once
// The rules that turn a link text into what the downloads list needs: the link pattern of the
// add-link sheet, the file name and request link of a new download, the repair of a link that
// is no URL, and the link and title of a watched stream.
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/url.h"

namespace downloads {

// True when the whole text is "http://" or "https://" followed by runs of word characters
// (letters, marks, digits, connector punctuation, in the Unicode sense) and hyphens, with a
// full stop or a slash between two runs, at least once. Linear in the length of the text.
bool matchesLinkPattern(std::string_view text);

// Whether the text is a link of the host: a plain, case-sensitive substring test. An empty
// host is no host: it matches no link.
bool isLinkOfHost(std::string_view link, std::string_view host);

// The file name a new download wants and the link its request is made from.
struct WantedDownload {
    std::string fileName;
    std::string requestLink;
};
// The file name is the link's last path component and the request link the link itself; a
// link of the file host that holds "?/" is fetched from the text before it, and named after
// the text that follows its first "&title=" (up to a second one), when it has one.
WantedDownload wantedDownload(const std::string& link, const std::string& fileHost);

// The name under which a download with that wanted name lands in `folder`: free of collisions
// with what the folder holds. Only the last path component of the wanted name counts, so that
// the name is tested in `folder` itself.
std::string collisionFreeName(const std::string& folder, const std::string& wantedName);

// The URL of a link: the link itself when it parses, otherwise its text percent-encoded with
// the URL-host-allowed set when that parses; nothing when neither does.
std::optional<platform::URL> repairedURL(const std::string& link);
// The URL a download or a watched stream fetches a link from: the link itself when it parses; otherwise the link
// with every byte that a URL cannot hold (a space, a letter outside ASCII, a "%" that begins no
// escape) percent-encoded, which keeps its scheme, host and path, so that the file can still be
// fetched; otherwise as repairedURL.
std::optional<platform::URL> repairedDownloadURL(const std::string& link);

// The link a stream is played from: a link of the file host is cut at its first "?/".
std::string streamLink(const std::string& link, const std::string& fileHost);
// The title of a stream: the part of its link between the first "?/" and the next one,
// without its path extension; empty when the link has no "?/".
std::string streamTitle(const std::string& link);

}  // namespace downloads
