/*
 * Makes short test clips by running the ffmpeg command-line tool, once per duration in each
 * process, and sets headless outputs for the media players.
 */
#include "player/media_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/media/player.h"
#include "support/test_paths.h"

namespace playertest {

const std::string& shortVideo(double seconds) {
    // Failures are stored as an empty path, so ffmpeg is not rerun for that duration; returned
    // references stay valid because map entries do not move.
    static std::map<double, std::string> made;
    auto it = made.find(seconds);
    if (it != made.end()) return it->second;
    std::ostringstream name;
    // Named by milliseconds: 2.0 seconds gives clip-2000.mp4.
    name << testsupport::scratchDirectory() << "/clip-" << static_cast<int>(seconds * 1000) << ".mp4";
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -loglevel error -y"
        << " -f lavfi -i testsrc=size=160x120:rate=25:duration=" << seconds
        << " -f lavfi -i sine=frequency=440:duration=" << seconds
        << " -c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p -c:a aac -shortest '" << name.str() << "'";
    std::string path;
    if (std::system(cmd.str().c_str()) == 0 && std::filesystem::exists(name.str())) path = name.str();
    return made.emplace(seconds, path).first->second;
}

void useNullOutputs() {
    platform::media::setDefaultOutputs("null", "null");
#ifdef PLAYER_TEST_SOURCE_DIR
    // The last argument, 0, keeps any value already in the environment.
    setenv("PELLAMO_SOURCE_DIR", PLAYER_TEST_SOURCE_DIR, 0);
#endif
}

}  // namespace playertest
