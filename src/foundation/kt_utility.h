#pragma once
// Rules of the file store shared across the application: where it lives, the
// name of the download-completed notification, collision-free file names and
// the size unit of a byte count.
#include <cstddef>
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
    // name, then base(1).ext, base(2).ext, ... the first one free. Every
    // candidate is shortened to fit the folder's file system (fittingFileName).
    static std::string getUniqueFileNameWithPath(const std::string& path);

    // The longest file name, in bytes, that the folder's file system takes
    // (255 where it does not say, or the folder does not exist yet).
    static std::size_t maximumFileNameLength(const std::string& folder);
    // The name shortened to at most `limit` bytes: the base loses its last
    // characters (never part of a UTF-8 character) and the extension stays.
    // A name whose extension leaves no room is cut as a whole. Names that fit
    // come back unchanged.
    static std::string fittingFileName(const std::string& name, std::size_t limit);

    // "GB", "MB", "KB" or "Bytes" for a byte count.
    static std::string calculateUnit(std::int64_t bytes);
    // The byte count expressed in that unit.
    static float calculateFileSizeInUnit(std::int64_t bytes);
};
