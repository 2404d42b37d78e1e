#pragma once
// Media made at test time with the ffmpeg tool, once per test process, in the
// process's home folder.
#include <string>

namespace playertest {

// A small video with a sound track: 160x120, 25 frames/s, a key frame every 5 frames.
// Empty when ffmpeg failed (the test then fails on it).
const std::string& shortVideo(double seconds = 3.0);
// Headless outputs for every player of the process.
void useNullOutputs();

}  // namespace playertest
