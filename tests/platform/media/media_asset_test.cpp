/*
 * Checks MediaAsset against files made at test time in the directory named by PELLAMO_HOME.
 * Durations must be MediaTime values in kDurationTimescale units with epoch 0, rounded down.
 * Playable audio and video must report their length, tracks and rotation. Text, empty, missing or
 * referencing files must report neither a duration nor tracks.
 */
#include "platform/media/media_asset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/media/media_fixtures.h"

namespace {

using platform::MediaTime;
using platform::media::MediaAsset;

std::string home(const std::string& name) { return std::string(std::getenv("PELLAMO_HOME")) + "/" + name; }

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(MediaAsset, DurationCarriesTheTimescaleOfHalfMilliseconds) {
    // The claimed lengths reach 26·3600 = 93,600 s, beyond one day, while each file really plays
    // for one second.
    for (const double claimed : {59.0, 3725.9, 26 * 3600.0}) {
        const std::string path = home("claim-" + std::to_string(claimed) + ".mp3");
        pellamo::test::makeMp3Claiming(path, claimed);
        const MediaTime duration = MediaAsset::assetWithPath(path)->duration();
        EXPECT_EQ(duration.timescale, MediaAsset::kDurationTimescale) << path;
        EXPECT_EQ(duration.flags, MediaTime::kValid) << path;
        EXPECT_EQ(duration.epoch, 0) << path;
        // One 1152-sample frame at 44.1 kHz lasts about 0.026 s, so rounding to whole frames stays
        // within 0.03 s.
        EXPECT_NEAR(duration.seconds(), claimed, 0.03) << path;  // whole frames of 1152 samples
    }
}

TEST(MediaAsset, DurationIsRoundedDownToTheTimescale) {
    struct Case {
        const char* name;
        int samples;         // at 8 kHz
        std::int64_t units;  // of 1/500 s
    } cases[] = {
        {"exact.wav", 8000, 500},      // 1 s
        {"short.wav", 479996, 29999},  // 59.9995 s: 29999.75 units
        {"tiny.wav", 15, 0},           // 1.875 ms: 0.9375 units
    };
    // 8000 samples at 8 kHz make 500 units, so a unit is 1/500 s, and any fraction of a unit is
    // dropped.
    for (const auto& c : cases) {
        const std::string path = home(c.name);
        pellamo::test::ffmpeg("-f lavfi -i sine=f=440:sample_rate=8000 -af atrim=end_sample=" +
                                  std::to_string(c.samples) + " -c:a pcm_s16le",
                              path);
        const MediaTime duration = MediaAsset::assetWithPath(path)->duration();
        EXPECT_EQ(duration, MediaTime::make(c.units, MediaAsset::kDurationTimescale)) << c.name;
    }
}

TEST(MediaAsset, EncodedAudioAndVideoReportTheirLengthAndTracks) {
    const std::string tone = home("tone.m4a");
    pellamo::test::makeTone(tone, 2.0);
    const auto audio = MediaAsset::assetWithPath(tone);
    EXPECT_TRUE(audio->isPlayable());
    EXPECT_FALSE(audio->hasVideo());
    EXPECT_NEAR(audio->duration().seconds(), 2.0, 0.1);

    const std::string clip = home("clip.mp4");
    pellamo::test::makeMiddleWhiteVideo(clip);
    const auto video = MediaAsset::assetWithPath(clip);
    EXPECT_TRUE(video->hasVideo());
    // The video without a rotation mark reports 0.
    EXPECT_EQ(video->preferredRotation(), 0);
    EXPECT_NEAR(video->duration().seconds(), 4.0, 0.1);

    const std::string turned = home("turned.mp4");
    pellamo::test::makeRotatedVideo(turned);
    // Shown a quarter turn counter-clockwise, as ffmpeg itself shows it: 270 degrees clockwise.
    EXPECT_EQ(MediaAsset::assetWithPath(turned)->preferredRotation(), 270);
}

TEST(MediaAsset, AnythingButMediaHasNoDurationAndNoTracks) {
    writeText(home("notes.txt"), "hello world 123\n");
    writeText(home("paper.pdf"), "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
    writeText(home("empty.mp4"), "");
    // A playlist named like a video: following it would read another file on the disk.
    const std::string segment = home("segment.ts");
    pellamo::test::ffmpeg("-f lavfi -i sine=d=2", segment);
    writeText(home("playlist.mp4"),
              "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + segment + "\n#EXT-X-ENDLIST\n");
    writeText(home("concat.mp4"), "ffconcat version 1.0\nfile " + segment + "\n");

    // Each name, including a file that does not exist, still yields an asset object, which reports
    // nothing.
    for (const char* name : {"notes.txt", "paper.pdf", "empty.mp4", "playlist.mp4", "concat.mp4", "missing.mp4"}) {
        const auto asset = MediaAsset::assetWithPath(home(name));
        EXPECT_FALSE(asset->isPlayable()) << name;
        EXPECT_FALSE(asset->hasVideo()) << name;
        EXPECT_EQ(asset->duration(), MediaTime{}) << name;
    }
    // An empty path is handled the same way as a missing file.
    EXPECT_FALSE(MediaAsset::assetWithPath("")->isPlayable());
}

}  // namespace
