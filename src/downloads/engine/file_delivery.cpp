#include "downloads/engine/file_delivery.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/kt_utility.h"
#include "platform/core/path.h"

namespace engine {
namespace {

// Copies across file systems; the target is created exclusively.
int copyThenRemove(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int err = 0;
  struct stat st {};
  if (::fstat(in, &st) != 0) err = errno;
  off_t offset = 0;
  while (!err && offset < st.st_size) {
    const ssize_t n = ::sendfile(out, in, &offset, static_cast<size_t>(st.st_size - offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
    } else if (n == 0) {
      break;
    }
  }
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (err) {
    ::unlink(target.c_str());
    return err;
  }
  ::unlink(source.c_str());
  return 0;
}

// 0 or the errno of the failure; EEXIST when the target name is taken.
int moveNoReplace(const std::string& source, const std::string& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  if (e == EXDEV) return copyThenRemove(source, target);
  if (e == EINVAL || e == ENOSYS) {
    // A file system without the no-replace rename: a hard link never replaces either.
    if (::link(source.c_str(), target.c_str()) != 0) return errno == EXDEV ? copyThenRemove(source, target) : errno;
    ::unlink(source.c_str());
    return 0;
  }
  return e;
}

}  // namespace

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string safeFileName(const std::string& fileName) {
  std::string name;
  name.reserve(fileName.size());
  for (char c : fileName) name.push_back(c == '/' || c == '\0' ? '_' : c);
  if (name.empty() || name == "." || name == "..") name = "download" + name;
  return name;
}

Delivery deliverFile(const std::string& source, const std::string& folder, const std::string& fileName) {
  const std::string wanted = safeFileName(fileName);
  Delivery d{wanted, std::nullopt};
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int e = moveNoReplace(source, platform::path::appendingPathComponent(folder, d.fileName));
    if (e == 0) return d;
    if (e != EEXIST) {
      d.error = platform::Error::posix(e);
      return d;
    }
    d.fileName = KTUtility::getUniqueFileNameWithPath(platform::path::appendingPathComponent(folder, wanted));
  }
  d.error = platform::Error::posix(EEXIST);
  return d;
}

}  // namespace engine
