/*
 * Tests the asset image generator: each test writes a fixture media file into the test home
 * folder, wraps it in an asset, and asks a generator for one frame at a media time. The fixture
 * clip is dark except for a white middle span, so frame choice is checked through the brightness
 * of the centre pixel, and the rotated clip is checked through colours near its edges. Options
 * such as a maximum size or applying the track's preferred transform are set on the generator
 * before the copy call. Audio-only or missing files and invalid or indefinite times must give no
 * image.
 */
#include "platform/media/thumbnail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/media/media_fixtures.h"

namespace {

using platform::MediaTime;
using platform::media::AssetImageGenerator;
using platform::media::Image;
using platform::media::MediaAsset;

std::string home(const std::string& name) { return std::string(std::getenv("PELLAMO_HOME")) + "/" + name; }

// Averages red, green and blue of the centre pixel: a white frame of 255, 255, 255 gives 255, well
// above the 200 threshold the tests use.
int brightness(const Image& image) {
    const auto p = image.pixel(image.width / 2, image.height / 2);
    return (p.r + p.g + p.b) / 3;
}

TEST(AssetImageGenerator, TakesTheFrameShownAtTheTime) {
    const std::string path = home("clip.mp4");
    pellamo::test::makeMiddleWhiteVideo(path);
    AssetImageGenerator generator(MediaAsset::assetWithPath(path));
    // The frames at 2.0 and 2.4 s fall inside the white middle span; 0, 1 and 3.2 s are outside
    // it, and even 60 s must still give a 64x48 image that is not white.
    struct Case {
        double seconds;
        bool white;
    } cases[] = {{0.0, false}, {1.0, false}, {2.0, true}, {2.4, true}, {3.2, false}, {60.0, false}};
    for (const auto& c : cases) {
        const auto image = generator.copyImageAtTime(MediaTime::withSeconds(c.seconds, 600));
        ASSERT_TRUE(image) << c.seconds;
        EXPECT_EQ(image->width, 64);
        EXPECT_EQ(image->height, 48);
        EXPECT_EQ(brightness(*image) > 200, c.white) << c.seconds << " s gave brightness " << brightness(*image);
    }
}

TEST(AssetImageGenerator, FitsTheMaximumSizeKeepingTheAspect) {
    const std::string path = home("clip.mp4");
    pellamo::test::makeMiddleWhiteVideo(path);
    AssetImageGenerator generator(MediaAsset::assetWithPath(path));
    // The 64x48 frame fits a 32x32 box by halving: the width limit sets the scale to 0.5, giving
    // 32x24, and 24 stays under the height limit.
    generator.setMaximumSize(32, 32);
    const auto image = generator.copyImageAtTime(MediaTime::make(1, 1));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 24);
    // Four bytes per pixel, so 32 * 24 * 4 = 3072 bytes.
    EXPECT_EQ(image->rgba.size(), 32u * 24u * 4u);
}

TEST(AssetImageGenerator, TurnsARotatedVideoUprightOnlyWhenAsked) {
    const std::string path = home("turned.mp4");
    pellamo::test::makeRotatedVideo(path);
    const auto asset = MediaAsset::assetWithPath(path);
    // Loose thresholds, so encoder colour shifts still count as red or blue.
    auto isRed = [](Image::Pixel p) { return p.r > 200 && p.b < 60; };
    auto isBlue = [](Image::Pixel p) { return p.b > 200 && p.r < 60; };

    // Without the transform, the frame keeps its stored 64x32 shape, with red on the left and blue
    // on the right.
    AssetImageGenerator stored(asset);
    const auto raw = stored.copyImageAtTime(MediaTime::make(0, 1));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->width, 64);
    EXPECT_EQ(raw->height, 32);
    EXPECT_TRUE(isRed(raw->pixel(4, 16)));
    EXPECT_TRUE(isBlue(raw->pixel(60, 16)));

    AssetImageGenerator upright(asset);
    upright.setAppliesPreferredTrackTransform(true);
    // A 76x76 box does not shrink the 32x64 upright frame, because both sides already fit.
    upright.setMaximumSize(76, 76);
    const auto turned = upright.copyImageAtTime(MediaTime::make(0, 1));
    ASSERT_TRUE(turned);
    // Applying the transform swaps width and height: the stored 64x32 becomes 32x64.
    EXPECT_EQ(turned->width, 32);
    EXPECT_EQ(turned->height, 64);
    // The right (blue) half comes on top, as ffmpeg shows the file.
    EXPECT_TRUE(isBlue(turned->pixel(16, 4)));
    EXPECT_TRUE(isRed(turned->pixel(16, 60)));
}

TEST(AssetImageGenerator, NoFrameWithoutVideoOrWithoutATime) {
    const std::string tone = home("tone.mp3");
    pellamo::test::makeTone(tone, 1.0);
    // An audio-only file and a path with no file both give no image.
    EXPECT_FALSE(AssetImageGenerator(MediaAsset::assetWithPath(tone)).copyImageAtTime(MediaTime::make(0, 1)));
    EXPECT_FALSE(
        AssetImageGenerator(MediaAsset::assetWithPath(home("missing.mp4"))).copyImageAtTime(MediaTime::make(0, 1)));

    const std::string clip = home("clip.mp4");
    pellamo::test::makeMiddleWhiteVideo(clip);
    AssetImageGenerator generator(MediaAsset::assetWithPath(clip));
    // Even with a valid video, an invalid or indefinite time gives no image.
    EXPECT_FALSE(generator.copyImageAtTime(MediaTime::invalid()));
    EXPECT_FALSE(generator.copyImageAtTime(MediaTime::indefinite()));
}

}  // namespace
