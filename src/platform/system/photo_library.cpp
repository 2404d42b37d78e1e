#include "platform/system/photo_library.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/core/path.h"
#include "platform/core/unique_fd.h"
#include "platform/dispatch/dispatch.h"

namespace platform::system {
namespace {

namespace fs = std::filesystem;

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string configHome() {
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
    if (start == std::string::npos || line.compare(start, 15, "XDG_VIDEOS_DIR=") != 0) continue;
    std::string raw = line.substr(start + 15);
    if (raw.size() < 2 || raw.front() != '"') continue;
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < raw.size(); ++i) {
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
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
      found = homeFolder() + value.substr(5);
    else if (!value.empty() && value.front() == '/')
      found = value;
    // Anything else is not a valid entry; the last valid one counts.
  }
  return found;
}

int copyContents(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;  // no in-kernel copy here: copy through a buffer from where it stopped
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

using Fd = platform::UniqueFd;

platform::dispatch::SerialQueue& libraryQueue() {
  static platform::dispatch::SerialQueue queue("photo-library");
  return queue;
}

}  // namespace

std::string copyFileIntoFolderWithoutReplacing(const std::string& source, const std::string& folder, Error* error) {
  auto fail = [error](int err) {
    if (error) *error = Error::posix(err);
    return std::string();
  };
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(errno);

  const std::string name = path::lastPathComponent(source);
  const std::string extension = path::pathExtension(name);
  const std::string base = extension.empty() ? name : path::deletingPathExtension(name);
  std::string candidate = name;
  int outFd = -1;
  for (unsigned long n = 1;; ++n) {
    outFd = ::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (outFd >= 0) break;
    if (errno != EEXIST) return fail(errno);
    candidate = base + "(" + std::to_string(n) + ")" + (extension.empty() ? "" : "." + extension);
  }
  Fd out(outFd);
  int err = copyContents(in.get(), out.get());
  if (!err && ::fsync(out.get()) != 0) err = errno;
  if (!err && ::close(out.release()) != 0) err = errno;
  if (err) {
    ::unlinkat(dir.get(), candidate.c_str(), 0);  // the name was made here, so it is ours to remove
    return fail(err);
  }
  return path::appendingPathComponent(folder, candidate);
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
  if (::lstat(folder.c_str(), &st) != 0)
    return errno == ENOENT ? PhotoAuthorizationStatus::notDetermined : PhotoAuthorizationStatus::denied;
  // A link is followed; a link to nothing is a folder that can be neither used nor created.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return PhotoAuthorizationStatus::denied;
  // access() also answers for root: a read-only mount or an immutable folder refuses writing.
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? PhotoAuthorizationStatus::authorized
                                                     : PhotoAuthorizationStatus::denied;
}

void PhotoLibrary::requestAuthorization(AuthorizationHandler handler) {
  libraryQueue().async([handler = std::move(handler)] {
    PhotoAuthorizationStatus status = authorizationStatus();
    if (status == PhotoAuthorizationStatus::notDetermined) {
      std::error_code ec;
      fs::create_directories(folderPath(), ec);
      status = authorizationStatus();
      if (status != PhotoAuthorizationStatus::authorized) status = PhotoAuthorizationStatus::denied;
    }
    if (handler) handler(status);
  });
}

void PhotoLibrary::performChanges(AssetChangeRequest request, ChangeCompletion completion) {
  libraryQueue().async([request = std::move(request), completion = std::move(completion)] {
    std::optional<Error> failure;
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
  return URL::fileURLWithPath(fs::exists(file, ec) ? file : configHome()).absoluteString();
}

}  // namespace platform::system
