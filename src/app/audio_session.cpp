/*
 * Keeps the session's category in step with the media role in the process environment:
 * prepareProcessEnvironment writes the role at start, and setCategory later records a category
 * only when that role is already there.
 */
#include "app/audio_session.h"

#include <cerrno>
#include <cstdlib>

namespace app {
namespace {
constexpr char kAudioSessionErrorDomain[] = "com.Pellamo.AudioSession";
}  // namespace

AudioSession& AudioSession::sharedInstance() {
    static AudioSession session;
    return session;
}

// The argument is ignored, so every category gets the same role.
std::string AudioSession::mediaRole(AudioSessionCategory /*category*/) { return "video"; }

bool AudioSession::prepareProcessEnvironment(AudioSessionCategory category, platform::Error* error) {
    if (setenv(kMediaRoleVariable, mediaRole(category).c_str(), 1) != 0) {
        if (error) *error = platform::Error::posix(errno);
        return false;
    }
    return true;
}

bool AudioSession::setCategory(AudioSessionCategory category, platform::Error* error) {
    const char* role = std::getenv(kMediaRoleVariable);
    // An unset variable or any other role is refused, and category_ keeps its earlier value.
    if (!role || role != mediaRole(category)) {
        if (error)
            *error =
                platform::Error(kAudioSessionErrorDomain, 1,
                                "The audio streams of this process do not carry the media role " + mediaRole(category));
        return false;
    }
    category_ = category;
    return true;
}

}  // namespace app
