/*
 * Tests how Documents entries are copied or moved into a folder. destinationLiesInsideEntry
 * decides whether a destination is the entry itself or lies below it, following links and
 * comparing device and file number. transferEntries copies or moves a list of entries and returns
 * an optional error. The fixture builds a small tree under KTUtility::baseFilePath() before each
 * test. The tests then check how names are counted when taken, what happens to thumbnails on a
 * move, how a failure part-way through is reported, and the error for a move whose original stays.
 */
#include "browser/entry_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "browser/entry_names.h"
#include "browser/file_fixture.h"
#include "foundation/kt_utility.h"
#include "platform/core/home.h"
#include "platform/ui/image_cache.h"

namespace {

using namespace browsertest;
using browser::destinationLiesInsideEntry;
using browser::transferEntries;
using browser::TransferEntry;
namespace fs = std::filesystem;

class EntryTransferTest : public ::testing::Test {
protected:
    // The tree holds a file directly in x and another two folders down, so x is an entry with
    // nested content; other/inner is a destination that lies outside x.
    void SetUp() override {
        docs = KTUtility::baseFilePath();
        writeFile(docs + "/x/a.txt", "a");
        writeFile(docs + "/x/sub/deeper/b.txt", "b");
        fs::create_directories(docs + "/other/inner");
    }
    // Builds a TransferEntry from the absolute path and the last path component, e.g. "x/a.txt"
    // gives {docs + "/x/a.txt", "a.txt"}.
    TransferEntry entry(const std::string& relative) { return {docs + "/" + relative, fs::path(relative).filename()}; }
    std::string docs;
};

TEST_F(EntryTransferTest, TheDestinationIsRefusedAtTheEntryAndEverywhereBelowIt) {
    // The link sits outside x but resolves to x/sub, so a check that followed only the written
    // path would miss that it leads into x.
    fs::create_directory_symlink(docs + "/x/sub", docs + "/other/into-x");
    const struct {
        std::string entry, destination;
        bool inside;
    } cases[] = {
        {"x", "x", true},
        {"x", "x/sub", true},
        {"x", "x/sub/deeper/", true},
        {"x", "other/into-x", true},  // a link that leads into the entry
        {"x", "", false},             // the Documents folder that holds it
        {"x", "other/inner", false},
        {"x/a.txt", "x", false},
        {"other/into-x", "x/sub", false},  // the link itself is what would move, not its target
    };
    // SCOPED_TRACE labels each failure with its pair, e.g. "x -> x/sub", since every case goes
    // through the same EXPECT_EQ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry + " -> " + c.destination);
        // The home directory is the point where the upward walk stops; the "" case gives docs +
        // "/", the folder that holds x, and so answers false.
        EXPECT_EQ(
            destinationLiesInsideEntry(docs + "/" + c.entry, docs + "/" + c.destination, platform::homeDirectory()),
            c.inside);
    }
    // Unreadable attributes are no match; a walk that never meets the home folder ends at "/".
    EXPECT_FALSE(destinationLiesInsideEntry(docs + "/missing", docs + "/x", platform::homeDirectory()));
    EXPECT_FALSE(destinationLiesInsideEntry(docs + "/x", "/usr/share", platform::homeDirectory()));
    // A destination without a leading slash also answers false.
    EXPECT_FALSE(destinationLiesInsideEntry(docs + "/x", "relative", platform::homeDirectory()));
}

// Two file systems may give the same file number to different folders: the device tells them
// apart.
TEST_F(EntryTransferTest, TheCheckComparesTheDeviceToo) {
    // Two separate 1m tmpfs mounts under docs; the test is skipped when tmpfs cannot be mounted
    // here.
    Tmpfs first(docs + "/one", "1m"), second(docs + "/two", "1m");
    if (!first.mounted() || !second.mounted()) GTEST_SKIP() << "no tmpfs: " << first.error();
    fs::create_directories(docs + "/one/entry");
    fs::create_directories(docs + "/two/target");
    struct stat a, b;
    ASSERT_EQ(::stat((docs + "/one/entry").c_str(), &a), 0);
    ASSERT_EQ(::stat((docs + "/two/target").c_str(), &b), 0);
    // The test only means something when both folders got the same inode. With different inodes
    // the answer would be false even if the device were never compared.
    if (a.st_ino != b.st_ino) GTEST_SKIP() << "the two file systems numbered their folders differently";
    // Same inode on different devices must not match, while the entry compared with itself still
    // does.
    EXPECT_FALSE(destinationLiesInsideEntry(docs + "/one/entry", docs + "/two/target", platform::homeDirectory()));
    EXPECT_TRUE(destinationLiesInsideEntry(docs + "/one/entry", docs + "/one/entry", platform::homeDirectory()));
}

// A taken name gets a counter before the extension, and the counter rises until it reaches a free
// name: with a.txt and a(1).txt taken, the copy becomes a(2).txt.
TEST_F(EntryTransferTest, EntriesGetTheFirstFreeNameAndNothingIsReplaced) {
    writeFile(docs + "/other/a.txt", "old");
    writeFile(docs + "/other/a(1).txt", "older");
    writeFile(docs + "/clip.mp4", "video");

    // A folder copied into the folder that holds it, a file into a folder with both names taken.
    EXPECT_FALSE(transferEntries({entry("x"), entry("x/a.txt")}, docs, true).has_value());
    EXPECT_FALSE(transferEntries({entry("x/a.txt")}, docs + "/other", true).has_value());
    EXPECT_EQ(readFile(docs + "/x(1)/sub/deeper/b.txt"), "b");
    EXPECT_EQ(readFile(docs + "/a.txt"), "a");
    EXPECT_EQ(readFile(docs + "/other/a.txt"), "old");
    EXPECT_EQ(readFile(docs + "/other/a(1).txt"), "older");
    EXPECT_EQ(readFile(docs + "/other/a(2).txt"), "a");
    // A copy leaves its source in place.
    EXPECT_EQ(readFile(docs + "/x/a.txt"), "a");

    // A file moved into its own folder takes the counted name.
    EXPECT_FALSE(transferEntries({entry("clip.mp4")}, docs, false).has_value());
    EXPECT_FALSE(exists(docs + "/clip.mp4"));
    EXPECT_EQ(readFile(docs + "/clip(1).mp4"), "video");
}

TEST_F(EntryTransferTest, AMoveDropsTheThumbnailOfItsOldPathAndACopyKeepsIt) {
    writeFile(docs + "/moved.mp4", "m");
    writeFile(docs + "/copied.mp4", "c");
    // The cache is shared by the whole process; the same image is stored under two paths so that
    // only the transfer mode differs between them.
    auto& cache = platform::ui::ImageCache::shared();
    const auto image = std::make_shared<const platform::media::Image>();
    cache.set(image, docs + "/moved.mp4");
    cache.set(image, docs + "/copied.mp4");

    EXPECT_FALSE(transferEntries({entry("copied.mp4")}, docs + "/other", true).has_value());
    EXPECT_FALSE(transferEntries({entry("moved.mp4")}, docs + "/other", false).has_value());
    // The copied file's old path keeps its thumbnail and the moved file's old path loses it.
    EXPECT_TRUE(cache.contains(docs + "/copied.mp4"));
    EXPECT_FALSE(cache.contains(docs + "/moved.mp4"));
    EXPECT_EQ(readFile(docs + "/other/moved.mp4"), "m");
}

// 2 << 20 is 2097152 bytes, more than the 1m tmpfs holds, so only huge.bin fails with ENOSPC. The
// entries before and after it still land.
TEST_F(EntryTransferTest, AFailureInTheMiddleLeavesTheOthersHandledAndIsTheAnswer) {
    Tmpfs small(docs + "/small", "1m");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs: " << small.error();
    writeFile(docs + "/first.txt", "1");
    writeFile(docs + "/huge.bin", std::string(2 << 20, 'h'));
    writeFile(docs + "/last.txt", "3");

    // Both modes run against the same mount. The two removals at the end of each round empty it,
    // so the second round meets the same names and free space.
    for (const bool copying : {true, false}) {
        SCOPED_TRACE(copying ? "copy" : "move");
        const auto error =
            transferEntries({entry("first.txt"), entry("huge.bin"), entry("last.txt")}, docs + "/small", copying);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, ENOSPC);
        EXPECT_EQ(error->description, "No space left on device");
        EXPECT_EQ(namesIn(docs + "/small"), (std::vector<std::string>{"first.txt", "last.txt"}));
        // huge.bin is untouched in both modes, and first.txt remains at its source only when
        // copying.
        EXPECT_EQ(readFile(docs + "/huge.bin").size(), 2u << 20);
        EXPECT_EQ(exists(docs + "/first.txt"), copying);
        fs::remove(docs + "/small/first.txt");
        fs::remove(docs + "/small/last.txt");
    }
}

// A move to another file system copies first; when the original cannot be removed afterwards the
// answer says the entry was copied, the copy stays where it is, and the next entries still move.
TEST_F(EntryTransferTest, AMoveWhoseOriginalCannotBeRemovedSaysItWasCopied) {
    Tmpfs other(docs + "/ram", "4m");
    if (!other.mounted()) GTEST_SKIP() << "no tmpfs: " << other.error();
    writeFile(docs + "/album/locked.jpg", "photo");
    writeFile(docs + "/album/free.jpg", "photo 2");
    writeFile(docs + "/last.txt", "3");
    Immutable locked(docs + "/album/locked.jpg");
    if (!locked.isSet()) GTEST_SKIP() << "no immutable attribute here";

    // album goes to another file system, so it is copied and then its original is removed. The
    // immutable locked.jpg makes that removal fail with EPERM, yet last.txt still moves
    // afterwards.
    const auto error = transferEntries({entry("album"), entry("last.txt")}, docs + "/ram", false);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, platform::fs::kMoveErrorDomain);
    EXPECT_EQ(error->code, EPERM);
    // The entry name is wrapped in the Unicode isolate marks U+2068 and U+2069, so its direction
    // does not disturb the surrounding text.
    EXPECT_EQ(error->description,
              "“\u2068album\u2069” was copied, but the original could not be removed: Operation not permitted");
    EXPECT_EQ(namesIn(docs + "/ram"), (std::vector<std::string>{"album", "last.txt"}));
    EXPECT_EQ(namesIn(docs + "/ram/album"), (std::vector<std::string>{"free.jpg", "locked.jpg"}));
    EXPECT_EQ(readFile(docs + "/album/locked.jpg"), "photo");
    EXPECT_FALSE(exists(docs + "/last.txt"));
}

// Anything containing a slash, "." or "..", or an embedded NUL names another place. The string is
// built with an explicit length of 3 so that the NUL byte is kept. "" and "..." count as single
// names.
TEST(EntryNames, OnlyOnePathComponentNamesAnEntryOfTheFolder) {
    for (const std::string& name : std::vector<std::string>{"a/b", "..", ".", "../../x", "/", std::string("a\0b", 3)})
        EXPECT_TRUE(browser::namesAnotherPlace(name)) << name;
    for (const std::string name : {"", "a", "my.folder", "...", " spaced ", "ملف", ".hidden"})
        EXPECT_FALSE(browser::namesAnotherPlace(name)) << name;
}

}  // namespace
