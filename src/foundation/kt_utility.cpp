#include "foundation/kt_utility.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/core/home.h"
#include "platform/core/path.h"

namespace {

constexpr std::int64_t kKB = 1024;
constexpr std::int64_t kMB = 1024 * 1024;
constexpr std::int64_t kGB = 1024 * 1024 * 1024;

bool existsAt(const std::string& p) {
  struct stat st;
  // lstat: a dangling symbolic link still takes the name.
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

const std::string& KTUtility::baseFilePath() {
  // Function-local statics are initialised once, thread-safely.
  static const std::string path = [] {
    std::string p = platform::path::appendingPathComponent(platform::homeDirectory(), "Documents");
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    return p;
  }();
  return path;
}

const std::string& KTUtility::DownloadCompletedNotif() {
  static const std::string name = platform::bundleIdentifier() + ".DownloadCompletedNotif";
  return name;
}

std::string KTUtility::getUniqueFileNameWithPath(const std::string& path) {
  namespace p = platform::path;
  const std::string name = p::lastPathComponent(path);
  const std::string ext = p::pathExtension(name);
  const std::string base = p::deletingPathExtension(name);
  const std::string folder = p::deletingLastPathComponent(path);
  const std::string suffix = ext.empty() ? "" : "." + ext;

  std::string candidate = base;
  for (std::uint64_t n = 0;; ) {
    if (!existsAt(folder + "/" + candidate + suffix)) return candidate + suffix;
    ++n;
    candidate = base + "(" + std::to_string(n) + ")";
  }
}

std::string KTUtility::calculateUnit(std::int64_t bytes) {
  if (bytes >= kGB) return "GB";
  if (bytes >= kMB) return "MB";
  if (bytes >= kKB) return "KB";
  return "Bytes";
}

float KTUtility::calculateFileSizeInUnit(std::int64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes >= kGB) return static_cast<float>(b * (1.0 / kGB));
  if (bytes >= kMB) return static_cast<float>(b * (1.0 / kMB));
  if (bytes >= kKB) return static_cast<float>(b * (1.0 / kKB));
  return static_cast<float>(b);
}
