#pragma once
// Per-file state kept in extended attributes of the file itself, so that it follows the file
// through renames and moves: the watched flag ("isWatched") and the saved playback position
// ("savedPlaybackTime").

#include <optional>
#include <string>
#include <variant>

#include "platform/core/error.h"
#include "platform/core/media_time.h"
#include "platform/core/url.h"

// The attribute calls, with a failure turned into a POSIX error carrying the call's errno.
std::variant<platform::Bytes, platform::Error> readExtendedAttribute(const std::string& path, const std::string& name);
std::optional<platform::Error> writeExtendedAttribute(const std::string& path, const std::string& name,
                                                      const platform::Bytes& value);
std::optional<platform::Error> removeExtendedAttribute(const std::string& path, const std::string& name);

// The stored form of a playback position: a four-byte tag with a version, then value, timescale,
// flags and epoch, little-endian. Anything else decodes to nothing.
platform::Bytes encodePlaybackTime(const platform::MediaTime& time);
std::optional<platform::MediaTime> decodePlaybackTime(const platform::Bytes& bytes);

// Never fails toward its caller: a failure is logged and answered with a neutral value.
// Only file URLs reach the disk; any other URL reads and writes like a file that does not exist.
class ExtAttrHelper {
public:
    static ExtAttrHelper& shared();

    // "true" or "false".
    std::string isVideoWatchedWithUrl(const platform::URL& url) const;
    void setVideoWatchedWithUrl(const platform::URL& url) const;

    std::optional<platform::MediaTime> getSavedPlaybackTimeWithUrl(const platform::URL& url) const;
    void savePlaybackTimeWithTimeValue(const platform::MediaTime& time, const platform::URL& url) const;
    void removePlaybackTimeWithUrl(const platform::URL& url) const;
};
