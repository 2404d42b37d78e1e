/*
 * Small helpers for the shared task state, the session's thread and transfer workers: trimming
 * header text, finding a header by name without regard to case, reading a Content-Range value,
 * sizing a file, building the error for an unexpected HTTP status, and deciding whether resume
 * data's partial file lies where this code itself writes such files. The location tests
 * canonicalize paths first, so a path that reaches a store folder through ".." or a symlink is
 * judged by where it ends up.
 */
#include "platform/net/curl_task.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/net/session_store.h"
#include "platform/net/url_errors.h"

namespace platform::net::detail {
namespace {

namespace fs = std::filesystem;

// Both paths are canonicalized, and the path must lie strictly inside the folder. For folder /a/s,
// /a/s/x passes, /a/s fails the size check and /a/sx fails the '/' check.
bool isWithin(const std::string& path, const std::string& folder) {
    std::error_code ec;
    const std::string p = fs::weakly_canonical(path, ec).string();
    const std::string f = fs::weakly_canonical(folder, ec).string();
    return !ec && p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

// Resume data of a background session keeps its partial data in the resume/
// folder of a session's store; nothing else is taken over from resume data.
bool isStoredResumeFile(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    // The file must sit directly in a folder named resume somewhere below the sessions root, so
    // the resume folder of any session's store counts, not only this session's.
    return !ec && isWithin(p.string(), SessionStore::sessionsRoot()) && p.parent_path().filename() == "resume";
}

// Resume data of a session without a store keeps its partial data in the
// temporary folder, under names of ours.
bool isScratchResumeFile(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    const std::string name = p.filename().string();
    // Only a file directly in the canonical temporary folder counts, and its name must start with
    // the fixed prefix and contain the resume marker.
    return !ec && p.parent_path() == fs::weakly_canonical(fs::temp_directory_path(), ec) &&
           name.rfind("pellamo-", 0) == 0 && name.find("-resume-") != std::string::npos;
}

}  // namespace

// Spaces and tabs go from the front; spaces, tabs, CR and LF go from the back, since a raw header
// line keeps its line ending. Example: "\tabc \r\n" becomes "abc".
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// The first header whose name matches wins, so when a header is repeated only its first value is
// seen; nullopt when no name matches.
std::optional<std::string> headerValue(const Headers& headers, const char* name) {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name) == 0) return v;
    return std::nullopt;
}

std::optional<std::pair<std::int64_t, std::int64_t>> parseContentRange(const std::string& value) {
    long long a = 0, b = 0, total = -1;
    char star = 0;
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld", &a, &b, &total) == 3) return std::make_pair(a, total);
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%c", &a, &b, &star) == 3 && star == '*')
        return std::make_pair(a, -1LL);
    return std::nullopt;
}

// stat follows symlinks, so a link reports its target's size; any stat failure, not only a missing
// file, gives -1.
std::int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool isOwnResumeFile(const std::string& path) { return isStoredResumeFile(path) || isScratchResumeFile(path); }

// A bad-server-response error for the link, with the status kept under the HTTP status key so a
// caller can read the number back.
Error statusError(long status, const std::string& link) {
    Error e = urlError(kURLErrorBadServerResponse, link);
    e.description = "The server answered with HTTP status " + std::to_string(status) + " instead of the file.";
    e.userInfo[kURLErrorHTTPStatusCodeKey] = static_cast<std::int64_t>(status);
    return e;
}

}  // namespace platform::net::detail
