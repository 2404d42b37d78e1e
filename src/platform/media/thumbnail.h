#pragma once
// Still frames of a media asset's video track, scaled down to fit a maximum size.

#include <memory>
#include <optional>

#include "platform/core/media_time.h"
#include "platform/media/image.h"
#include "platform/media/media_asset.h"

namespace platform::media {

class AssetImageGenerator {
public:
    explicit AssetImageGenerator(std::shared_ptr<const MediaAsset> asset);

    // Turn the frame so that it shows upright (the track's rotation); off by default.
    void setAppliesPreferredTrackTransform(bool applies) { appliesTransform_ = applies; }
    // Scale the frame down, keeping its aspect, until it fits; no limit (0 by 0) by default.
    void setMaximumSize(double width, double height) {
        maxWidth_ = width;
        maxHeight_ = height;
    }

    // The first frame shown at or after the time (the last frame when the time lies beyond it);
    // nothing when the time is not numeric or the asset has no decodable video.
    std::optional<Image> copyImageAtTime(const MediaTime& time) const;

private:
    std::shared_ptr<const MediaAsset> asset_;
    bool appliesTransform_ = false;
    double maxWidth_ = 0;
    double maxHeight_ = 0;
};

}  // namespace platform::media
