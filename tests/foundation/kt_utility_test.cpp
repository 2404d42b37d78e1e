/*
 * Checks the KTUtility helpers against the real file system: the documents folder under the home
 * directory, collision-free and length-fitted file names, and byte counts turned into a unit and a
 * value. Each name case gets its own fresh folder under baseFilePath, so files made for one case
 * cannot collide with another. The length test shares one folder across its cases and runs them in
 * table order, so its checks after the loop rely on files the loop created.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/kt_utility.h"
#include "platform/core/home.h"

namespace fs = std::filesystem;

namespace {
// Creates or truncates the file with one byte, so the path exists as a regular file.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }
}  // namespace

TEST(KTUtility, BaseFilePathIsTheDocumentsFolderOfTheHomeAndIsCreated) {
    const std::string expected = platform::homeDirectory() + "/Documents";
    EXPECT_EQ(KTUtility::baseFilePath(), expected);
    // The folder must actually exist after the first call, not merely be named.
    EXPECT_TRUE(fs::is_directory(expected));
    // Fixed at the first read.
    setenv("PELLAMO_HOME", "/somewhere/else", 1);
    // The value is fixed by the first call, so a test that needs another home must set the
    // variable before anything reads this path.
    EXPECT_EQ(KTUtility::baseFilePath(), expected);
}

TEST(KTUtility, DownloadCompletedNotificationName) {
    EXPECT_EQ(KTUtility::DownloadCompletedNotif(), "com.Pellamo.Pellamo.DownloadCompletedNotif");
}

TEST(KTUtility, CollisionFreeNames) {
    const fs::path dir = KTUtility::baseFilePath();
    struct Case {
        std::vector<std::string> present;  // entries ending in '/' are folders
        std::string wanted;
        std::string expected;
    };
    // The counter goes before the last dot only, so a.tar.gz becomes a.tar(1).gz. It counts up
    // from 1 to the first free name. A lone movie(1).mp4 does not block movie.mp4, and a folder
    // blocks a name as a file would. A leading dot is not an extension, so .hidden becomes
    // .hidden(1). NUL bytes are dropped before the check, so a\0b.pdf gives ab.pdf even though a
    // exists.
    const Case cases[] = {
        {{}, "movie.mp4", "movie.mp4"},
        {{"movie.mp4", "movie(1).mp4"}, "movie.mp4", "movie(2).mp4"},
        {{"movie(1).mp4"}, "movie.mp4", "movie.mp4"},
        {{"README"}, "README", "README(1)"},
        {{"a.tar.gz"}, "a.tar.gz", "a.tar(1).gz"},
        {{"movie(1).mp4"}, "movie(1).mp4", "movie(1)(1).mp4"},
        {{"clip.mp4/"}, "clip.mp4", "clip(1).mp4"},
        {{"فيلم.mkv", "فيلم(1).mkv"}, "فيلم.mkv", "فيلم(2).mkv"},
        {{".hidden"}, ".hidden", ".hidden(1)"},
        {{"a"}, std::string("a\0b.pdf", 7), "ab.pdf"},
        {{"ab.pdf"}, std::string("\0ab.pdf", 7), "ab(1).pdf"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path folder = dir / ("case" + std::to_string(n++));
        fs::create_directories(folder);
        for (const auto& e : c.present) {
            // A trailing slash marks a folder and is stripped before the folder is created.
            if (e.back() == '/')
                fs::create_directories(folder / e.substr(0, e.size() - 1));
            else
                touch(folder / e);
        }
        SCOPED_TRACE(c.wanted);
        // Only the bare name comes back, not the joined path.
        EXPECT_EQ(KTUtility::getUniqueFileNameWithPath((folder / c.wanted).string()), c.expected);
    }
}

namespace {

std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// True when every byte sequence of the text is a whole UTF-8 character.
bool wholeCharacters(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte fixes the length: below 0x80 gives 1, 110xxxxx gives 2, 1110xxxx gives 3
        // and 11110xxx gives 4. A stray continuation byte or 0xF8 and above gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A character cut off by the end of the text fails, which is what a byte-wise cut in the
        // middle of a letter would leave.
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

// Names longer than the file system takes are shortened, keeping the
// extension and whole characters, and the result can really be created.
TEST(KTUtility, CollisionFreeNamesFitTheFileSystem) {
    const fs::path dir = fs::path(KTUtility::baseFilePath()) / "long";
    fs::create_directories(dir);
    // Every expected name below is sized against this 255-byte limit.
    EXPECT_EQ(KTUtility::maximumFileNameLength(dir.string()), 255u);
    const std::string arabic = repeat("\u0645", 130) + ".bin";  // 264 bytes
    const std::string fitsAlone = repeat("x", 250) + ".bin";    // 254 bytes
    struct Case {
        const char* what;
        std::string wanted;
        bool presentFirst;  // the wanted name (as fitted) already exists
        std::string expected;
    };
    // In the ASCII case, 300+4 bytes are cut to 251+4 = 255. The Arabic letters take two bytes
    // each, so 251 bytes of stem hold 125 whole letters (250 bytes), giving 254. The 254-byte name
    // fits alone, but adding the 3-byte "(1)" cuts its stem to 248. When the extension is too long
    // to keep, the whole name is cut to 255 bytes.
    const Case cases[] = {
        {"ASCII, 304 bytes", repeat("a", 300) + ".txt", false, repeat("a", 251) + ".txt"},
        {"130 Arabic letters", arabic, false, repeat("\u0645", 125) + ".bin"},
        {"fits until the counter", fitsAlone, true, repeat("x", 248) + "(1).bin"},
        {"an extension too long to keep", "a." + repeat("e", 300), false, "a." + repeat("e", 253)},
        {"a short name is unchanged", "short.txt", false, "short.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.presentFirst) touch(dir / c.wanted);
        const std::string name = KTUtility::getUniqueFileNameWithPath((dir / c.wanted).string());
        EXPECT_EQ(name, c.expected);
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(wholeCharacters(name));
        // Creating the file proves the file system accepts the name, and the file stays for the
        // check after the loop.
        std::ofstream out(dir / name);
        EXPECT_TRUE(out.good()) << "the name cannot be created";
    }
    // Taken shortened names count up like any other.
    touch(dir / (repeat("\u0645", 124) + "(1).bin"));
    // The loop left 125 letters + ".bin", and "(1)" fits only with 124 letters (248+3+4 = 255), so
    // the next free name is "(2)" with the same stem.
    EXPECT_EQ(KTUtility::getUniqueFileNameWithPath((dir / arabic).string()), repeat("\u0645", 124) + "(2).bin");
    // The rule for callers that make names of their own.
    EXPECT_EQ(KTUtility::fittingFileName(arabic, 255), repeat("\u0645", 125) + ".bin");
    EXPECT_EQ(KTUtility::fittingFileName("short.txt", 255), "short.txt");
    // With a limit of 7 and no extension, three two-byte letters make 6 bytes, and a fourth would
    // need 8.
    EXPECT_EQ(KTUtility::fittingFileName(repeat("\u0645", 10), 7), repeat("\u0645", 3));
}

TEST(KTUtility, ADanglingLinkTakesItsName) {
    const fs::path folder = fs::path(KTUtility::baseFilePath()) / "links";
    fs::create_directories(folder);
    // The target is never created, so the link dangles, yet its name still counts as taken.
    fs::create_symlink(folder / "nowhere", folder / "a.txt");
    EXPECT_EQ(KTUtility::getUniqueFileNameWithPath((folder / "a.txt").string()), "a(1).txt");
}

TEST(KTUtility, SizeUnits) {
    struct Case {
        std::int64_t bytes;
        const char* unit;
        float value;
    };
    // Each unit starts at the next power of 1024: 1048575 bytes is exactly 1023.9990234375 KB, and
    // 1073741823 bytes stays in MB. Negative counts stay in Bytes.
    const Case cases[] = {
        {0, "Bytes", 0.0f},       {1023, "Bytes", 1023.0f},
        {1024, "KB", 1.0f},       {1048575, "KB", 1023.9990234375f},
        {1048576, "MB", 1.0f},    {1073741823, "MB", 1024.0f},  // rounds once to float
        {1073741824, "GB", 1.0f}, {5 * 1073741824LL + 536870912LL, "GB", 5.5f},
        {-5, "Bytes", -5.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(KTUtility::calculateUnit(c.bytes), c.unit);
        // Floats are compared exactly, so each value in the table must come out bit for bit.
        EXPECT_EQ(KTUtility::calculateFileSizeInUnit(c.bytes), c.value);
    }
}
