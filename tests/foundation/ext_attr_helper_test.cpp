/*
 * Checks the extended-attribute layer that stores a watched flag and a playback position on a
 * media file under the "user." namespace. The three free functions, writeExtendedAttribute,
 * readExtendedAttribute and removeExtendedAttribute, are checked for exact bytes and POSIX errors.
 * The shared ExtAttrHelper on top of them is checked for its string answers, its 28-byte time
 * encoding and the exact stdout lines it prints on failure. Each test works on one scratch file
 * under PELLAMO_HOME, reading and writing attributes directly through setxattr and getxattr to
 * compare with what the helper sees.
 */
#include "foundation/ext_attr_helper.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using platform::Bytes;
using platform::MediaTime;
using platform::URL;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The exact quoted line the helper prints to stdout when a read fails.
constexpr char kReadFailure[] = "\"Error while reading extended attribute\"\n";

class ExtAttrHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp rewrites the scratch file before each test, so every test starts from a file that
        // exists.
        path_ = std::string(std::getenv("PELLAMO_HOME")) + "/movie.mp4";
        std::ofstream(path_) << "not really a movie";
    }
    void setRaw(const std::string& name, const std::string& value) {
        // Adds the "user." prefix itself; flags 0 let setxattr both create and replace.
        ASSERT_EQ(::setxattr(path_.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0), 0);
    }
    // The attribute's bytes as the system holds them; nullopt when it is missing.
    std::optional<std::string> raw(const std::string& name) const {
        // A value longer than 256 bytes makes getxattr fail with ERANGE and so reads as missing;
        // every value stored here is under 30 bytes.
        char buffer[256];
        const ssize_t n = ::getxattr(path_.c_str(), ("user." + name).c_str(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    URL url() const { return URL::fileURLWithPath(path_); }
    ExtAttrHelper& helper = ExtAttrHelper::shared();
    std::string path_;
};

TEST_F(ExtAttrHelperTest, TheThreeCallsPassBytesExactlyAndFailWithPosixErrors) {
    // Holds NUL bytes, 0xff and a newline, so the check below proves no text conversion or
    // truncation at a NUL happens.
    const Bytes value = {'a', 0, 0xff, '\n', 0};
    EXPECT_FALSE(writeExtendedAttribute(path_, "blob", value));
    EXPECT_EQ(raw("blob"), std::string("a\0\xff\n\0", 5));
    EXPECT_EQ(std::get<Bytes>(readExtendedAttribute(path_, "blob")), value);
    // An empty value is stored and read back as empty bytes rather than as an error.
    EXPECT_FALSE(writeExtendedAttribute(path_, "blob", {}));
    EXPECT_EQ(std::get<Bytes>(readExtendedAttribute(path_, "blob")), Bytes{});
    EXPECT_FALSE(removeExtendedAttribute(path_, "blob"));

    // Braced initialization runs left to right, so the read sees "blob" already removed, and the
    // second remove finds it gone as well.
    struct Case {
        std::optional<platform::Error> error;
        int code;
    } cases[] = {
        {std::get<platform::Error>(readExtendedAttribute(path_, "blob")), ENODATA},
        {removeExtendedAttribute(path_, "blob"), ENODATA},
        {std::get<platform::Error>(readExtendedAttribute(path_ + ".gone", "blob")), ENOENT},
        {writeExtendedAttribute(path_ + ".gone", "blob", value), ENOENT},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.error);
        EXPECT_EQ(c.error->domain, platform::kPOSIXErrorDomain);
        EXPECT_EQ(c.error->code, c.code);
        // The description must be the system's strerror text for the same code.
        EXPECT_EQ(c.error->description, std::strerror(c.code));
    }
}

// Only the exact four bytes "true" count as watched. Since the attribute exists in every case,
// nothing is logged even when the answer is "false".
TEST_F(ExtAttrHelperTest, WatchedOnlyForTheExactText) {
    struct Case {
        std::string stored;
        const char* answer;
    } cases[] = {{"true", "true"}, {"TRUE", "false"},  {"1", "false"},       {std::string("true\0", 5), "false"},
                 {"", "false"},    {"true ", "false"}, {"\xff\xfe", "false"}};
    for (const auto& c : cases) {
        setRaw("isWatched", c.stored);
        CaptureStdout();
        EXPECT_EQ(helper.isVideoWatchedWithUrl(url()), c.answer) << c.stored;
        EXPECT_EQ(GetCapturedStdout(), "") << c.stored;
    }
}

TEST_F(ExtAttrHelperTest, MarkingWatchedWritesFourBytes) {
    CaptureStdout();
    // A fresh file has no attribute, so this read fails, prints the read-failure line and answers
    // "false".
    EXPECT_EQ(helper.isVideoWatchedWithUrl(url()), "false");
    EXPECT_EQ(GetCapturedStdout(), kReadFailure);

    helper.setVideoWatchedWithUrl(url());
    // The stored value is exactly "true" with no trailing NUL.
    EXPECT_EQ(raw("isWatched"), "true");
    EXPECT_EQ(helper.isVideoWatchedWithUrl(url()), "true");
    // The attribute belongs to the file: it follows a rename.
    const std::string renamed = path_ + ".renamed";
    ASSERT_EQ(std::rename(path_.c_str(), renamed.c_str()), 0);
    EXPECT_EQ(helper.isVideoWatchedWithUrl(URL::fileURLWithPath(renamed)), "true");
}

TEST_F(ExtAttrHelperTest, PlaybackTimeRoundTripsAllFourFields) {
    // Covers the extremes of each of the four fields, plus the indefinite and invalid values. Each
    // must encode to 28 bytes and decode equal.
    const MediaTime times[] = {
        MediaTime::make(1234, 600),
        {-5, 1, MediaTime::kValid, 0},
        {INT64_MAX, INT32_MAX, MediaTime::kValid | MediaTime::kHasBeenRounded, INT64_MIN},
        MediaTime::indefinite(),
        MediaTime::invalid(),
    };
    for (const auto& time : times) {
        helper.savePlaybackTimeWithTimeValue(time, url());
        EXPECT_EQ(raw("savedPlaybackTime")->size(), 28u);
        const auto read = helper.getSavedPlaybackTimeWithUrl(url());
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, time);
    }
}

TEST_F(ExtAttrHelperTest, AValueThatDoesNotDecodeIsNoPosition) {
    std::string valid(reinterpret_cast<const char*>(encodePlaybackTime(MediaTime::make(90, 1)).data()), 28);
    std::string otherVersion = valid;
    // Changes only the fourth byte of an otherwise valid encoding, so a one-byte difference must
    // also be rejected.
    otherVersion[3] = 2;
    const std::string values[] = {"",          "garbage",    valid.substr(0, 27),
                                  valid + "x", otherVersion, "bplist00\xd4\x01\x02"};
    for (const auto& value : values) {
        setRaw("savedPlaybackTime", value);
        CaptureStdout();
        EXPECT_FALSE(helper.getSavedPlaybackTimeWithUrl(url())) << value;
        EXPECT_EQ(GetCapturedStdout(), "");  // answered without a log line
    }
}

TEST_F(ExtAttrHelperTest, RemovingTwiceLogsTheMissingAttribute) {
    helper.savePlaybackTimeWithTimeValue(MediaTime::make(30, 1), url());
    CaptureStdout();
    helper.removePlaybackTimeWithUrl(url());
    // Removing an attribute that is present is silent.
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(raw("savedPlaybackTime"));

    CaptureStdout();
    EXPECT_FALSE(helper.getSavedPlaybackTimeWithUrl(url()));
    helper.removePlaybackTimeWithUrl(url());
    // After removal the read logs a read failure. The second remove logs ENODATA through the same
    // "setting" message that writes use.
    EXPECT_EQ(GetCapturedStdout(),
              std::string(kReadFailure) + "\"Error while setting extended attr: " + std::strerror(ENODATA) + "\"\n");
}

// /proc keeps no user attributes: every call fails there with EOPNOTSUPP.
TEST_F(ExtAttrHelperTest, AFileSystemWithoutUserAttributesGivesLoggedFailuresAndNeutralAnswers) {
    const std::string procFile = "/proc/self/status";
    // Skips rather than fails on systems without /proc.
    if (::access(procFile.c_str(), R_OK) != 0) GTEST_SKIP() << "no /proc";
    const URL proc = URL::fileURLWithPath(procFile);
    const std::string writeFailure =
        std::string("\"Error while setting extended attr: ") + std::strerror(EOPNOTSUPP) + "\"\n";

    CaptureStdout();
    EXPECT_EQ(helper.isVideoWatchedWithUrl(proc), "false");
    EXPECT_EQ(GetCapturedStdout(), kReadFailure);
    CaptureStdout();
    EXPECT_FALSE(helper.getSavedPlaybackTimeWithUrl(proc));
    EXPECT_EQ(GetCapturedStdout(), kReadFailure);
    // The unary plus turns each captureless lambda into a plain function pointer, so the three
    // share one type and fit in a single initializer list.
    for (auto write : {+[](ExtAttrHelper&h, const URL&u) { h.setVideoWatchedWithUrl(u); },
                       +[](ExtAttrHelper&h, const URL&u) { h.savePlaybackTimeWithTimeValue(MediaTime::make(1, 1), u); },
                       +[](ExtAttrHelper&h, const URL&u) { h.removePlaybackTimeWithUrl(u); }}) {
        CaptureStdout();
        write(helper, proc);
        EXPECT_EQ(GetCapturedStdout(), writeFailure);
    }
}

TEST_F(ExtAttrHelperTest, ALinkThatIsNoFileURLNeverTouchesTheLocalFileOfTheSamePath) {
    // An http URL whose path equals the scratch file's path.
    const auto link = URL::fromString("http://127.0.0.1" + path_);
    ASSERT_TRUE(link);
    setRaw("isWatched", "true");
    CaptureStdout();
    // The local file has isWatched set to "true", yet the link answers "false" and logs a read
    // failure.
    EXPECT_EQ(helper.isVideoWatchedWithUrl(*link), "false");
    helper.savePlaybackTimeWithTimeValue(MediaTime::make(5, 1), *link);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out,
              std::string(kReadFailure) + "\"Error while setting extended attr: " + std::strerror(ENOENT) + "\"\n");
    // The failed save, logged with ENOENT, leaves the local file without a position.
    EXPECT_FALSE(raw("savedPlaybackTime"));
}

}  // namespace
