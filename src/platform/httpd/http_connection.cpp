/*
 * Maps request targets to files beneath the document root and answers GET and HEAD with the mapped
 * file. filePathForURI percent-decodes the target and, when a root descriptor is configured, first
 * tries mappedBeneathRoot, which looks the path up with no symbolic link and keeps an opened
 * regular file for the request. When that route answers nothing, the lexical path is joined to the
 * root, every link is resolved, and the result must still lie under the real root. A folder maps
 * to its index.html or index.htm. The request-body hooks do nothing.
 */
#include "platform/httpd/http_connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <vector>

namespace platform::httpd {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A prefix alone is not enough: with root "/srv/www", "/srv/www2" lies outside because the next
// character must be '/'.
bool isInside(const std::string& path, const std::string& root) {
    if (path == root) return true;
    if (root == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Resolves every symbolic link of `path` (missing trailing components kept as they
// are) and checks that the result still lies under the resolved root.
std::optional<std::string> resolvedInside(const std::string& path, const std::string& realRoot) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    std::string s = resolved.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (!isInside(s, realRoot)) return std::nullopt;
    return s;
}

bool isExistingNonFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> decodedRequestPath(std::string_view target) {
    // Absolute form "http://host/path": keep the path.
    if (auto scheme = target.find("://"); scheme != std::string_view::npos && target.find('/') > scheme) {
        auto slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    target = target.substr(0, target.find_first_of("?#"));
    std::string out;
    out.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%') {
            // A '%' needs two following characters, so a trailing "%4" fails; "%41" decodes to
            // 'A'.
            if (i + 2 >= target.size()) return std::nullopt;
            int hi = hexValue(target[i + 1]), lo = hexValue(target[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = char(hi * 16 + lo);
            i += 2;
        }
        // A NUL byte, raw or decoded from "%00", rejects the path, since the path is later passed
        // as a C string.
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

namespace {

// The components of `path` with "." and ".." resolved, joined by '/' (empty
// for the root itself); nothing when ".." would leave the root.
std::optional<std::string> confinedRelative(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        // ".." removes the previous component and fails at the top: "a/../.." fails, and
        // "a/./b/../c" gives "a/c".
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    std::string out;
    for (auto p : parts) {
        if (!out.empty()) out += '/';
        out.append(p);
    }
    return out;
}

std::string joined(const std::string& root, const std::string& relative) {
    std::string out = root;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (relative.empty()) return out;
    if (out != "/") out += '/';
    return out + relative;
}

}  // namespace

std::optional<std::string> confinedJoin(const std::string& root, std::string_view path) {
    auto relative = confinedRelative(path);
    if (!relative) return std::nullopt;
    return joined(root, *relative);
}

bool HttpConnection::supportsMethod(const std::string& method, const std::string&) {
    return method == "GET" || method == "HEAD";
}

bool HttpConnection::expectsRequestBodyFromMethod(const std::string& method, const std::string&) {
    return method == "POST" || method == "PUT";
}

void HttpConnection::prepareForBodyWithSize(std::optional<std::uint64_t>) {}
void HttpConnection::processBodyData(std::string_view) {}
std::size_t HttpConnection::preferredBodyPieceSize() { return 32768; }
void HttpConnection::finishBody(bool) {}

std::shared_ptr<HttpResponse> HttpConnection::httpResponseForMethod(const std::string&, const std::string& uri) {
    auto path = filePathForURI(uri, false);
    if (!path) return nullptr;
    auto status = mappedFileStatus(*path);
    // A missing entry still maps to a path, so this status check is what turns it away, along with
    // any folder.
    if (!status || S_ISDIR(status->st_mode)) return nullptr;
    return FileResponse::open(*path);
}

std::optional<struct stat> HttpConnection::mappedFileStatus(const std::string& path) {
    // The status kept during mapping spares a second lookup; otherwise the path is stat'ed,
    // following links.
    if (const struct stat* kept = confined::keptStatus(path)) return *kept;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::optional<std::string> HttpConnection::filePathForURI(const std::string& uri, bool allowDirectory) const {
    auto decoded = decodedRequestPath(uri);
    if (!decoded) return std::nullopt;
    // The descriptor route settles most requests in one confined open. Its outer nullopt, meaning
    // a link or another error, falls through to the lexical lookup below.
    if (config_->root) {
        auto relative = confinedRelative(*decoded);
        if (!relative) return std::nullopt;
        if (auto mapped = mappedBeneathRoot(*relative, allowDirectory)) return *mapped;
    }
    auto lexical = confinedJoin(config_->documentRoot, *decoded);
    if (!lexical) return std::nullopt;
    // The lexical path names what the client asked for; the resolved one is what is served.
    auto mapped = resolvedInside(*lexical, config_->realDocumentRoot);
    if (!mapped) return std::nullopt;
    if (allowDirectory) return mapped;
    std::error_code ec;
    if (!std::filesystem::is_directory(*mapped, ec)) return mapped;
    // Each index candidate is resolved again, since it may itself be a link leading out of the
    // root.
    for (const char* index : {"index.html", "index.htm"}) {
        auto candidate = resolvedInside(*mapped + "/" + index, config_->realDocumentRoot);
        if (candidate && isExistingNonFolder(*candidate)) return candidate;
    }
    return std::nullopt;
}

// The common case of filePathForURI: a path that reaches its end, or a
// missing entry, without a symbolic link on the way maps to the resolved
// root joined with it. The outer nullopt leaves the rest to the full lookup.
std::optional<std::optional<std::string>> HttpConnection::mappedBeneathRoot(const std::string& relative,
                                                                            bool allowDirectory) const {
    const RootDescriptor& root = *config_->root;
    const std::string mapped = joined(config_->realDocumentRoot, relative);
    auto found = confined::openWithoutLinks(root, relative, !allowDirectory);
    if (!found) {
        // errno is what the failed open left. A missing entry maps as the joined path, while a
        // link or any other error falls back to the full lookup.
        if (errno == ENOENT) return std::optional<std::string>(mapped);  // missing entries map as they are
        return std::nullopt;
    }
    if (!S_ISDIR(found->st.st_mode)) {
        // Only a regular file meant for serving is kept for the request. Anything else, such as a
        // FIFO or a device, has its descriptor closed and still maps.
        if (!allowDirectory && S_ISREG(found->st.st_mode)) {
            confined::keep(mapped, *found);
        } else {
            ::close(found->fd);
        }
        return std::optional<std::string>(mapped);
    }
    ::close(found->fd);
    if (allowDirectory) return std::optional<std::string>(mapped);
    for (const char* index : {"index.html", "index.htm"}) {
        const std::string name = relative.empty() ? std::string(index) : relative + "/" + index;
        auto candidate = confined::openWithoutLinks(root, name, true);
        if (!candidate) {
            if (errno == ENOENT) continue;
            // An index that is reached through a link, or that fails otherwise, is checked the
            // slow way. It is resolved, confined to the real root, and must exist and not be a
            // folder.
            auto resolved = resolvedInside(mapped + "/" + index, config_->realDocumentRoot);
            if (resolved && isExistingNonFolder(*resolved)) return std::optional<std::string>(resolved);
            continue;
        }
        // A folder named index.html is skipped, so index.htm is tried next.
        if (S_ISDIR(candidate->st.st_mode)) {
            ::close(candidate->fd);
            continue;
        }
        const std::string path = mapped + "/" + index;
        if (S_ISREG(candidate->st.st_mode))
            confined::keep(path, *candidate);
        else
            ::close(candidate->fd);
        return std::optional<std::string>(path);
    }
    // No index was found: the inner nullopt makes the folder map to nothing, with no lexical
    // fallback.
    return std::optional<std::string>();
}

}  // namespace platform::httpd
