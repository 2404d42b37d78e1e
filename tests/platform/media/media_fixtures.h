#pragma once
// Media files made at test time: with the ffmpeg command-line tool, or by hand where a header
// alone is enough.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace pellamo::test {

// Runs ffmpeg quietly with the given arguments and output path; fails the test when it fails.
inline void ffmpeg(const std::string& arguments, const std::string& output) {
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + output + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Four seconds of a 64x48 black picture that is white from 1.5 s to 2.5 s, with a tone: the only
// white frames are those of the middle of the clip.
inline void makeMiddleWhiteVideo(const std::string& output) {
    ffmpeg(
        "-f lavfi -i color=c=black:s=64x48:r=25:d=4 -f lavfi -i sine=f=440:d=4 "
        "-vf \"drawbox=c=white:t=fill:enable='between(t,1.5,2.5)'\" -pix_fmt yuv420p -shortest",
        output);
}

// A 64x32 picture, left half red and right half blue, marked to be shown turned a quarter.
inline void makeRotatedVideo(const std::string& output) {
    const std::string plain = output + ".plain.mp4";
    ffmpeg(
        "-f lavfi -i color=c=red:s=64x32:r=10:d=1 -vf drawbox=x=32:y=0:w=32:h=32:c=blue:t=fill "
        "-pix_fmt yuv420p",
        plain);
    ffmpeg("-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90", output);
    std::remove(plain.c_str());
}

inline void makeTone(const std::string& output, double seconds) {
    ffmpeg("-f lavfi -i sine=f=440:d=" + std::to_string(seconds), output);
}

// A 44.1 kHz MP3 file of one second whose header claims about the given number of seconds
// (a whole number of 1152-sample frames): the duration comes from the header alone.
inline void makeMp3Claiming(const std::string& output, double seconds) {
    const std::string real = output + ".real.mp3";
    ffmpeg("-f lavfi -i sine=f=440:d=1 -ar 44100 -c:a libmp3lame -b:a 32k", real);
    std::ifstream in(real, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(real.c_str());
    auto tag = bytes.find("Info");
    if (tag == std::string::npos) tag = bytes.find("Xing");
    ASSERT_NE(tag, std::string::npos);
    ASSERT_TRUE(bytes[tag + 7] & 1);  // the frame count is present
    const auto frames = static_cast<std::uint32_t>(seconds * 44100.0 / 1152.0 + 0.5);
    for (int i = 0; i < 4; ++i) bytes[tag + 8 + i] = static_cast<char>(frames >> (8 * (3 - i)));
    std::ofstream(output, std::ios::binary) << bytes;
}

}  // namespace pellamo::test
