#pragma once
// The shared audio session. On the desktop its category becomes the media role that the
// players' audio streams announce to the sound server (PulseAudio and PipeWire read it from
// the process environment when a stream's connection is made), so it must be set before any
// player opens.

#include <optional>
#include <string>

#include "platform/core/error.h"

namespace app {

enum class AudioSessionCategory { playback };

class AudioSession {
public:
    static AudioSession& sharedInstance();

    // False, with the error, when the category cannot be applied.
    bool setCategory(AudioSessionCategory category, platform::Error* error = nullptr);
    std::optional<AudioSessionCategory> category() const { return category_; }

    // The media role of a category: "video" for playback (the players show films and play
    // music alike).
    static std::string mediaRole(AudioSessionCategory category);

private:
    AudioSession() = default;
    std::optional<AudioSessionCategory> category_;
};

}  // namespace app
