#pragma once
// Rules of the file store shared across the application: where it lives, the
// name of the download-completed notification, collision-free file names and
// the size unit of a byte count.
#include <cstdint>
#include <string>

class KTUtility {
 public:
  KTUtility() = delete;

  // The home folder's "Documents" sub-folder, fixed at the first read; created when missing.
  static const std::string& baseFilePath();
  // The bundle identifier followed by ".DownloadCompletedNotif".
  static const std::string& DownloadCompletedNotif();

  // A name, without the folder, that no entry of the path's folder has:
  // name, then base(1).ext, base(2).ext, ... the first one free.
  static std::string getUniqueFileNameWithPath(const std::string& path);

  // "GB", "MB", "KB" or "Bytes" for a byte count.
  static std::string calculateUnit(std::int64_t bytes);
  // The byte count expressed in that unit.
  static float calculateFileSizeInUnit(std::int64_t bytes);
};
