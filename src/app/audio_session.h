#pragma once
// The shared audio session. On the desktop its category becomes the media role that the
// players' audio streams announce to the sound server (PulseAudio and PipeWire read it from
// the process environment when a stream's connection is made). The environment may only be
// changed while the process has a single thread, so the role is put there at program start and
// the category, set later, checks that it is in place.

#include <optional>
#include <string>

#include "platform/core/error.h"

namespace app {

enum class AudioSessionCategory { playback };

class AudioSession {
public:
    static AudioSession& sharedInstance();

    // Puts the category's media role into the process environment. Call before any thread
    // starts (before the Qt application object): setenv is not safe against getenv on another
    // thread. False, with the error, when the environment cannot be changed.
    static bool prepareProcessEnvironment(AudioSessionCategory category, platform::Error* error = nullptr);

    // Records the category. False, with the error, when the process's streams do not carry its
    // media role (the program did not prepare the environment for it); the category is then
    // not recorded.
    bool setCategory(AudioSessionCategory category, platform::Error* error = nullptr);
    std::optional<AudioSessionCategory> category() const { return category_; }

    // The media role of a category: "video" for playback (the players show films and play
    // music alike).
    static std::string mediaRole(AudioSessionCategory category);
    // The environment variable that carries the role.
    static constexpr char kMediaRoleVariable[] = "PULSE_PROP_media.role";

private:
    AudioSession() = default;
    std::optional<AudioSessionCategory> category_;
};

}  // namespace app
