#pragma once
// A media file opened for inspection: its duration, and what the frame generator needs to know
// about its video track. Only local files are opened, and only through the demuxers of audio and
// video containers (a file that claims to be media cannot make the decoder read other files or
// the network).

#include <memory>
#include <string>

#include "platform/core/media_time.h"

namespace platform::media {

class MediaAsset {
public:
    // Timescale of every duration the assets report: fine enough for any frame time derived
    // from it, and such that half a second is a whole number of units.
    static constexpr std::int32_t kDurationTimescale = 500;

    // Never null; a path that holds no readable media gives an asset without duration or tracks.
    static std::shared_ptr<const MediaAsset> assetWithPath(const std::string& path);

    const std::string& path() const { return path_; }
    bool isPlayable() const { return playable_; }
    // The container's duration in units of kDurationTimescale; all fields zero (not valid) when
    // the file is not media or has no known duration.
    MediaTime duration() const { return duration_; }
    bool hasVideo() const { return hasVideo_; }
    // Clockwise rotation in degrees (0, 90, 180, 270) that shows the video upright.
    int preferredRotation() const { return rotation_; }

    explicit MediaAsset(std::string path);

private:
    std::string path_;
    bool playable_ = false;
    bool hasVideo_ = false;
    int rotation_ = 0;
    MediaTime duration_{};
};

}  // namespace platform::media
