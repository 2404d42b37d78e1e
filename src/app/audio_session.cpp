#include "app/audio_session.h"

#include <cerrno>
#include <cstdlib>

namespace app {

AudioSession& AudioSession::sharedInstance() {
    static AudioSession session;
    return session;
}

std::string AudioSession::mediaRole(AudioSessionCategory /*category*/) { return "video"; }

bool AudioSession::setCategory(AudioSessionCategory category, platform::Error* error) {
    if (setenv("PULSE_PROP_media.role", mediaRole(category).c_str(), 1) != 0) {
        if (error) *error = platform::Error::posix(errno);
        return false;
    }
    category_ = category;
    return true;
}

}  // namespace app
