#pragma once
// Helpers that turn a path on disk into the texts and images the screens show, and the getters
// and setters of the user settings. Class-level operations only; the one memory behind them is
// the shared image cache, which keeps video thumbnails by path.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/media_time.h"
#include "platform/media/image.h"

class Utility {
public:
    Utility() = delete;

    // --- File metadata --------------------------------------------------------------------

    // "h:mm:ss" (hours unpadded); "0:00:00" for anything that is not media.
    static std::string getFileDurationAtCustomPath(const std::string& path);
    // "yyyy-MM-dd HH:mm" in the local time zone: the birth time where the file system keeps
    // one, else the last modification time. "" (and a log line) when the item cannot be read.
    static std::string getFileCreationDateAtCustomPath(const std::string& path);
    // The byte-count text of the item's size; "" (and a log line) when it cannot be read.
    static std::string getFileSizeAtCustomPath(const std::string& path);
    // The byte-count text of the space that every regular file below the folder occupies on disk;
    // "" when the folder cannot be read.
    static std::string folderAllocatedSizeAtCustomPath(const std::string& path);
    // The MIME type of the path's extension ("application/octet-stream" when it has none or an
    // unknown one); nothing when nothing exists at the path.
    static std::optional<std::string> mimeTypeForFileAtCustomPath(const std::string& path);
    // A frame from the middle of a video, upright and at most 76 by 76, kept in the shared image
    // cache under the path; a cached image is answered without opening the file. Null when no
    // frame can be made.
    static std::shared_ptr<const platform::media::Image> getThumnailForFileAtPath(const std::string& path);
    // The time of the thumbnail's frame for a duration d: d with its value replaced by
    // seconds(d) * 250, truncated toward zero.
    static platform::MediaTime thumbnailTimeForDuration(const platform::MediaTime& duration);
    // The byte-count text of the space free on the file system of the Documents folder.
    static std::string freeDiskspace();
    // The text without leading and trailing white space (line breaks included).
    static std::string trimWhitespace(const std::string& text);

    // --- Settings ---------------------------------------------------------------------------

    // A sort key; kSortKeyFileName when none is stored. A stored text is answered unchecked.
    static std::string getSavedSortingOrder();
    static void saveSortingOrder(const std::string& sortKey);
    // A download method; kDownloadPreferenceAll when none is stored.
    static std::string getSavedDownloadPreferenceType();
    static void saveDownloadPreferenceType(const std::string& method);
    // Whether the next screen that checks may show an interstitial. The setter writes the value
    // to disk at once.
    static bool getSavedShouldShowAd();
    static void saveShouldShowAd(bool show);
    // The player type's raw value: 2 when 2 is stored, 1 in every other case.
    static std::int64_t getSavedPlayerType();
    static void saveDefaultPlayerTypeWithPlayerType(std::int64_t playerType);
};
