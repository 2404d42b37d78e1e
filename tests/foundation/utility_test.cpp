/*
 * Checks the Utility helpers that turn a file or folder into display texts (duration, creation
 * date, size, free space), a MIME type, a thumbnail time and a cached thumbnail image, plus
 * whitespace trimming. The fixture makes a files folder under the home named by PELLAMO_HOME, and
 * the tests write their media there with the fixture helpers and ffmpeg. When an item is missing,
 * the helpers return empty texts or no value; only the date and size helpers also write one error
 * line to stderr, which the tests capture. Thumbnails go through the shared image cache keyed by
 * path, so the tests inspect and remove cache entries directly.
 */
#include "foundation/utility.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <QDateTime>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/core/format.h"
#include "platform/fs/file_manager.h"
#include "platform/media/media_fixtures.h"
#include "platform/ui/image_cache.h"

namespace {

using platform::MediaTime;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
namespace fs = std::filesystem;

class UtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests need PELLAMO_HOME to be set, and every path goes under its files subfolder.
        root_ = std::string(std::getenv("PELLAMO_HOME")) + "/files";
        fs::create_directories(root_);
    }
    std::string at(const std::string& name) const { return root_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const {
        // Parent folders are created first, so nested names such as tree/sub/b.bin work; binary
        // mode writes the content byte for byte.
        fs::create_directories(fs::path(at(name)).parent_path());
        std::ofstream(at(name), std::ios::binary) << content;
    }
    std::string root_;
};

TEST_F(UtilityTest, DurationTexts) {
    pellamo::test::makeMp3Claiming(at("hour.mp3"), 3725.9);
    pellamo::test::makeMp3Claiming(at("minute.mp3"), 59.0);
    pellamo::test::makeMp3Claiming(at("day.mp3"), 26 * 3600.0);
    pellamo::test::makeMiddleWhiteVideo(at("clip.mp4"));
    // 479996 samples at 8 kHz: 59.9995 s exactly, half a millisecond short of the minute.
    pellamo::test::ffmpeg("-f lavfi -i sine=f=440:sample_rate=8000:d=59.9995 -c:a pcm_s16le", at("almost.wav"));
    write("paper.pdf", "%PDF-1.4\n%%EOF\n");
    write("notes.txt", "hello\n");
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {{"hour.mp3", "1:02:05"},  {"minute.mp3", "0:00:59"}, {"day.mp3", "26:00:00"},
                 {"clip.mp4", "0:00:04"},  {"almost.wav", "0:00:59"}, {"paper.pdf", "0:00:00"},
                 {"notes.txt", "0:00:00"}, {"missing.mp4", "0:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(Utility::getFileDurationAtCustomPath(at(c.name)), c.text) << c.name;
}

TEST_F(UtilityTest, CreationDateAndSizeTexts) {
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    write("data.bin", std::string(1234, 'd'));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const struct timeval old[2] = {{978307200, 0}, {978307200, 0}};
    // Setting the access and modification times to a fixed past moment after writing tells the two
    // possible sources of the creation date apart.
    ASSERT_EQ(::utimes(at("data.bin").c_str(), old), 0);

    const auto attributes = platform::FileManager::defaultManager().attributesOfItemAtPath(at("data.bin"));
    ASSERT_TRUE(attributes);
    auto text = [](qint64 secs) {
        return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
    };
    const std::string date = Utility::getFileCreationDateAtCustomPath(at("data.bin"));
    // With a real birth time, the date is the moment of writing, inside the before/after window.
    // Otherwise it is the time just set.
    if (attributes->creationDateIsBirthTime)
        EXPECT_TRUE(date == text(before) || date == text(after)) << date;
    else
        EXPECT_EQ(date, text(978307200));
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)"))) << date;
    // Comparing against the platform's own byte-count formatter avoids hard-coding its wording.
    EXPECT_EQ(Utility::getFileSizeAtCustomPath(at("data.bin")), platform::byteCountString(1234));
}

TEST_F(UtilityTest, AMissingItemGivesEmptyTextsWithTheirLogLines) {
    const std::string posixNoEntry = "Error Domain=NSPOSIXErrorDomain Code=2 \"No such file or directory\"";
    CaptureStderr();
    EXPECT_EQ(Utility::getFileCreationDateAtCustomPath(at("missing")), "");
    std::string log = GetCapturedStderr();
    // The log line must end with the error's full description in this shape.
    EXPECT_TRUE(log.ends_with(" Error while getting fileCreationDate: " + posixNoEntry + "\n")) << log;

    CaptureStderr();
    EXPECT_EQ(Utility::getFileSizeAtCustomPath(at("missing")), "");
    log = GetCapturedStderr();
    EXPECT_TRUE(log.ends_with(" Error while getting fileSize: " + posixNoEntry + "\n")) << log;

    CaptureStderr();
    EXPECT_EQ(Utility::folderAllocatedSizeAtCustomPath(at("missing")), "");
    EXPECT_EQ(Utility::mimeTypeForFileAtCustomPath(at("missing.pdf")), std::nullopt);
    // Folder size and MIME type fail silently, unlike date and size.
    EXPECT_EQ(GetCapturedStderr(), "");  // neither logs
}

TEST_F(UtilityTest, FolderSizeIsTheSpaceItsFilesOccupy) {
    write("tree/a.bin", std::string(5000, 'a'));
    write("tree/sub/b.bin", std::string(9000, 'b'));
    const auto allocated = platform::FileManager::defaultManager().allocatedSizeOfDirectoryAtPath(at("tree"));
    ASSERT_TRUE(allocated);
    // The allocated size counts whole blocks, so it is at least the 14000 bytes written. The text
    // is therefore checked against the manager's figure, not the byte total.
    EXPECT_GE(*allocated, 14000u);
    EXPECT_EQ(Utility::folderAllocatedSizeAtCustomPath(at("tree")),
              platform::byteCountString(static_cast<std::int64_t>(*allocated)));
    // A regular file is not a folder and gives an empty text.
    EXPECT_EQ(Utility::folderAllocatedSizeAtCustomPath(at("tree/a.bin")), "");  // not a folder
}

TEST_F(UtilityTest, MimeTypeOfWhateverExists) {
    write("paper.pdf", "");
    write("README", "");
    write("thing.qqqz", "");
    fs::create_directory(at("movie.mp4"));
    struct Case {
        const char* name;
        const char* mimeType;
    } cases[] = {{"paper.pdf", "application/pdf"},
                 {"README", "application/octet-stream"},
                 {"thing.qqqz", "application/octet-stream"},
                 {"movie.mp4", "video/mp4"}};  // a folder counts as existing
    for (const auto& c : cases) EXPECT_EQ(Utility::mimeTypeForFileAtCustomPath(at(c.name)), c.mimeType) << c.name;
}

TEST_F(UtilityTest, ThumbnailTimeFollowsTheDurationsTimescale) {
    struct Case {
        MediaTime duration;
        double seconds;
    } cases[] = {
        {MediaTime::make(36000, 600), 25.0},  // 60 s at 600: 5/12 of the way
        {MediaTime::make(30000, 500), 30.0},  // 60 s at 500: the middle
        {MediaTime::make(60000, 1000), 15.0},
        {MediaTime::make(2001, 500), 2.0},  // 4.002 s: 1000.5 units, truncated
    };
    for (const auto& c : cases) {
        const MediaTime t = Utility::thumbnailTimeForDuration(c.duration);
        EXPECT_EQ(t.timescale, c.duration.timescale);
        EXPECT_EQ(t.flags, c.duration.flags);
        EXPECT_DOUBLE_EQ(t.seconds(), c.seconds);
    }
    // A zero time maps to zero, and an indefinite one stays non-numeric.
    EXPECT_EQ(Utility::thumbnailTimeForDuration(MediaTime{}), MediaTime{});
    EXPECT_FALSE(Utility::thumbnailTimeForDuration(MediaTime::indefinite()).isNumeric());
}

TEST_F(UtilityTest, ThumbnailIsTheMiddleFrameKeptByPath) {
    pellamo::test::makeMiddleWhiteVideo(at("clip.mp4"));
    const auto image = Utility::getThumnailForFileAtPath(at("clip.mp4"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);  // already inside 76 by 76: not enlarged
    EXPECT_EQ(image->height, 48);
    const auto centre = image->pixel(32, 24);
    // A red channel above 200 at the centre shows the frame came from the white middle of the
    // clip.
    EXPECT_GT(centre.r, 200) << "not the white middle of the clip";

    // Served from the cache without opening the file, even after it changed.
    pellamo::test::makeRotatedVideo(at("clip.mp4"));
    // The cache is keyed by path and is not refreshed when the file changes or disappears.
    EXPECT_EQ(Utility::getThumnailForFileAtPath(at("clip.mp4")), image);
    fs::remove(at("clip.mp4"));
    EXPECT_EQ(Utility::getThumnailForFileAtPath(at("clip.mp4")), image);

    platform::ui::ImageCache::shared().remove(at("clip.mp4"));
    // Once the entry is removed, the deleted file yields nothing.
    EXPECT_FALSE(Utility::getThumnailForFileAtPath(at("clip.mp4")));
}

TEST_F(UtilityTest, ThumbnailFitsSeventySixAndStandsUpright) {
    pellamo::test::ffmpeg("-f lavfi -i testsrc=s=320x240:r=10:d=1 -pix_fmt yuv420p", at("large.mp4"));
    pellamo::test::makeRotatedVideo(at("turned.mp4"));
    const auto large = Utility::getThumnailForFileAtPath(at("large.mp4"));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->width, 76);
    // 320x240 scaled to fit 76 gives 76 by 240*76/320 = 57.
    EXPECT_EQ(large->height, 57);
    const auto turned = Utility::getThumnailForFileAtPath(at("turned.mp4"));
    ASSERT_TRUE(turned);
    // Rotation is applied, so the turned clip comes out taller than wide.
    EXPECT_LT(turned->width, turned->height);
}

TEST_F(UtilityTest, NoThumbnailWithoutVideoAndNothingRemembered) {
    pellamo::test::makeTone(at("tone.mp3"), 1.0);
    write("notes.txt", "text");
    for (const char* name : {"tone.mp3", "notes.txt", "missing.mp4"}) {
        EXPECT_FALSE(Utility::getThumnailForFileAtPath(at(name))) << name;
        // A failed lookup leaves no cache entry, so a video written later at that path is not
        // hidden behind it.
        EXPECT_FALSE(platform::ui::ImageCache::shared().contains(at(name))) << name;
    }
}

TEST_F(UtilityTest, FreeSpaceTextAndItsLogLine) {
    CaptureStderr();
    const std::string text = Utility::freeDiskspace();
    const std::string log = GetCapturedStderr();
    const auto attributes = platform::FileManager::defaultManager().attributesOfFileSystemForPath(root_);
    ASSERT_TRUE(attributes);
    EXPECT_FALSE(text.empty());
    // Zero bytes would mean the free space was never read.
    EXPECT_NE(text, platform::byteCountString(0));
    EXPECT_TRUE(
        std::regex_search(log, std::regex(R"( Memory Capacity of \d+ MiB with \d+ MiB Free memory available\.\n$)")))
        << log;
    // The logged capacity must equal the size of the file system holding the files folder, in
    // whole MiB (size >> 20).
    EXPECT_NE(log.find("Memory Capacity of " + std::to_string(attributes->size >> 20) + " MiB"), std::string::npos);
}

TEST(UtilityTrim, RemovesWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {{"  name  ", "name"},
                 {"\t\n new folder \r\n", "new folder"},
                 {"\u00a0\u3000ملف جديد\u2003", "ملف جديد"},
                 {"a  b", "a  b"},
                 {"   ", ""},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(Utility::trimWhitespace(c.in), c.out) << c.in;
}

}  // namespace
