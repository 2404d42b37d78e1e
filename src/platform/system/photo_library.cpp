/*
 * Locates the Videos folder from the environment and the user-dirs file, grades access by the
 * folder's existence and permissions, and saves videos by copying them in under a free name.
 * Asking for access and saving both run on the shared library's worker thread, and both re-read
 * the folder path on each call.
 */
#include "platform/system/photo_library.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/core/path.h"
#include "platform/fs/file_tree.h"

namespace platform::system {
namespace {

namespace fs = std::filesystem;

std::string homeFolder() {
    // An empty HOME counts as unset; the password entry comes next, and / is the last resort.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string configHome() {
    // A relative XDG_CONFIG_HOME is ignored, since only a value starting with / is taken.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') return c;
    return homeFolder() + "/.config";
}

// The value of XDG_VIDEOS_DIR in the user-dirs file: "$HOME/..." or an absolute path in double
// quotes, with \" and \\ escapes. The file is read, never run.
std::optional<std::string> userDirsVideos() {
    std::ifstream in(PhotoLibrary::userDirsFilePath());
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        // 15 is the length of XDG_VIDEOS_DIR=, so the value is the text right after it.
        if (start == std::string::npos || line.compare(start, 15, "XDG_VIDEOS_DIR=") != 0) continue;
        std::string raw = line.substr(start + 15);
        if (raw.size() < 2 || raw.front() != '"') continue;
        std::string value;
        bool closed = false;
        for (size_t i = 1; i < raw.size(); ++i) {
            // A backslash takes the next character literally, so \" does not end the value.
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                value += raw[++i];
            } else if (raw[i] == '"') {
                closed = true;
                break;
            } else {
                value += raw[i];
            }
        }
        if (!closed) continue;
        // For example, "$HOME/Films" becomes the home folder plus /Films, while "$HOMEdir" is
        // neither that form nor absolute and is skipped.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            found = homeFolder() + value.substr(5);
        else if (!value.empty() && value.front() == '/')
            found = value;
        // Anything else is not a valid entry; the last valid one counts.
    }
    return found;
}

}  // namespace

std::string copyFileIntoFolderWithoutReplacing(const std::string& source, const std::string& folder, Error* error) {
    auto fail = [error](int err) {
        if (error) *error = Error::posix(err);
        return std::string();
    };
    struct stat st {};
    // stat follows links, so a link to a regular file passes; a folder fails with EISDIR and any
    // other kind with EINVAL.
    if (::stat(source.c_str(), &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // A link to the video is followed: the library gets the video, not the link.
    std::string file = source;
    if (::lstat(source.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        file = fs::canonical(source, ec).string();
        if (ec) return fail(ec.value());
    }

    // The name comes from source, so a linked video keeps the link's name in the library.
    const std::string name = path::lastPathComponent(source);
    const std::string extension = path::pathExtension(name);
    const std::string base = extension.empty() ? name : path::deletingPathExtension(name);
    std::string candidate = name;
    // Each try that fails with EEXIST moves on to the next name; any other failure ends the loop.
    // With base clip and extension mp4, the tries are clip.mp4, clip(1).mp4, clip(2).mp4, and so
    // on.
    for (unsigned long n = 1;; ++n) {
        const std::string target = path::appendingPathComponent(folder, candidate);
        Error failure;
        if (platform::fs::copyTree(file, target, &failure, {.stop = {}, .flush = true})) return target;
        if (failure.code != EEXIST) {
            if (error) *error = failure;
            return std::string();
        }
        candidate = base + "(" + std::to_string(n) + ")" + (extension.empty() ? "" : "." + extension);
    }
}

PhotoLibrary& PhotoLibrary::sharedPhotoLibrary() {
    static PhotoLibrary library;
    return library;
}

std::string PhotoLibrary::userDirsFilePath() { return configHome() + "/user-dirs.dirs"; }

std::string PhotoLibrary::folderPath() {
    if (auto videos = userDirsVideos()) return *videos;
    return homeFolder() + "/Videos";
}

PhotoAuthorizationStatus PhotoLibrary::authorizationStatus() {
    const std::string folder = folderPath();
    struct stat st {};
    // Only a missing entry is undetermined; any other lstat error, such as a denied search, is a
    // denial.
    if (::lstat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? PhotoAuthorizationStatus::notDetermined : PhotoAuthorizationStatus::denied;
    // A link is followed; a link to nothing is a folder that can be neither used nor created.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return PhotoAuthorizationStatus::denied;
    // access() also answers for root: a read-only mount or an immutable folder refuses writing.
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? PhotoAuthorizationStatus::authorized
                                                      : PhotoAuthorizationStatus::denied;
}

void PhotoLibrary::requestAuthorization(AuthorizationHandler handler) {
    sharedPhotoLibrary().worker_.run([handler = std::move(handler)](std::stop_token) {
        PhotoAuthorizationStatus status = authorizationStatus();
        if (status == PhotoAuthorizationStatus::notDetermined) {
            std::error_code ec;
            // The creation error is ignored because the status is checked again right after.
            fs::create_directories(folderPath(), ec);
            status = authorizationStatus();
            // Any answer but authorized after the attempt, including still undetermined, becomes
            // denied, so the handler never gets notDetermined from here.
            if (status != PhotoAuthorizationStatus::authorized) status = PhotoAuthorizationStatus::denied;
        }
        if (handler) handler(status);
    });
}

void PhotoLibrary::performChanges(AssetChangeRequest request, ChangeCompletion completion) {
    sharedPhotoLibrary().worker_.run(
        [request = std::move(request), completion = std::move(completion)](std::stop_token) {
            std::optional<Error> failure;
            // The checks run in order: a non-file URL fails with EINVAL before access is tested,
            // and a denied access gives EACCES before any copying.
            if (!request.videoFileURL.isFileURL()) {
                failure = Error::posix(EINVAL);
            } else if (authorizationStatus() != PhotoAuthorizationStatus::authorized) {
                failure = Error::posix(EACCES);
            } else {
                Error error;
                if (copyFileIntoFolderWithoutReplacing(request.videoFileURL.path(), folderPath(), &error).empty())
                    failure = error;
            }
            if (completion) completion(!failure, failure);
        });
}

std::string openSettingsURLString() {
    const std::string file = PhotoLibrary::userDirsFilePath();
    std::error_code ec;
    // An error from exists counts as absent, so the config folder is offered instead.
    return URL::fileURLWithPath(fs::exists(file, ec) ? file : configHome()).absoluteString();
}

}  // namespace platform::system
