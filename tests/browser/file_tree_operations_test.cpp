/*
 * Tests the file tree operations below the browser. copyItemNoReplace and moveItemNoReplace refuse
 * any destination that already exists, and removeItemTree deletes a tree. The tree from makeTree
 * is checked by expectSameTree, which verifies that a copy keeps contents, the relative link, the
 * permission bits and the extended attribute. Full disks and immutable files show that failures
 * leave no partial copy, keep a move's source, and stop removal with the first error.
 */
#include "browser/file_tree_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "browser/file_fixture.h"

namespace {

using namespace browsertest;
using browser::copyItemNoReplace;
using browser::moveItemNoReplace;
using browser::removeItemTree;
using platform::Error;
namespace fs = std::filesystem;

class FileTreeOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = home() + "/tree";
        fs::create_directories(root);
    }

    // A folder with a nested folder, an empty file, a large file, a link and an attribute.
    std::string makeTree(const std::string& name) {
        const std::string top = root + "/" + name;
        writeFile(top + "/a.txt", "alpha");
        writeFile(top + "/empty", "");
        writeFile(top + "/sub/deeper/big.bin", std::string(3 << 20, 'z'));
        // The link target is relative, so it still resolves after the tree is copied elsewhere; a
        // copy must keep it as a link rather than follow it.
        fs::create_symlink("sub/deeper/big.bin", top + "/link");
        ::chmod((top + "/a.txt").c_str(), 0640);
        ::setxattr((top + "/a.txt").c_str(), "user.isWatched", "true", 4, 0);
        return top;
    }

    void expectSameTree(const std::string& a, const std::string& b) {
        EXPECT_EQ(namesIn(a), namesIn(b));
        EXPECT_EQ(readFile(b + "/a.txt"), "alpha");
        EXPECT_EQ(readFile(b + "/empty"), "");
        EXPECT_EQ(readFile(b + "/sub/deeper/big.bin"), std::string(3 << 20, 'z'));
        EXPECT_TRUE(fs::is_symlink(b + "/link"));
        EXPECT_EQ(fs::read_symlink(b + "/link"), "sub/deeper/big.bin");
        struct stat st;
        ASSERT_EQ(::stat((b + "/a.txt").c_str(), &st), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        char value[8] = {};
        EXPECT_EQ(::getxattr((b + "/a.txt").c_str(), "user.isWatched", value, sizeof value), 4);
        EXPECT_STREQ(value, "true");
    }

    std::string root;
};

TEST_F(FileTreeOperationsTest, CopiesATreeWholeAndLeavesNothingHidden) {
    const std::string source = makeTree("x");
    ASSERT_TRUE(copyItemNoReplace(source, root + "/y"));
    expectSameTree(source, root + "/y");
    // root holds only x and y afterwards, so the copy left no temporary entries behind.
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"x", "y"}));

    // A single file, and a link copied as a link.
    ASSERT_TRUE(copyItemNoReplace(source + "/a.txt", root + "/a copy.txt"));
    EXPECT_EQ(readFile(root + "/a copy.txt"), "alpha");
    ASSERT_TRUE(copyItemNoReplace(source + "/link", root + "/y/link2"));
    EXPECT_TRUE(fs::is_symlink(root + "/y/link2"));
}

TEST_F(FileTreeOperationsTest, NeverReplacesWhatIsThere) {
    const std::string source = makeTree("x");
    writeFile(root + "/taken", "mine");
    fs::create_symlink("nowhere", root + "/dangling");
    fs::create_directories(root + "/folder");
    writeFile(root + "/plain", "p");
    // A dangling link and an empty folder both count as taken, not only a regular file; every
    // refusal reports EEXIST.
    for (const std::string target : {"/taken", "/dangling", "/folder"}) {
        SCOPED_TRACE(target);
        Error error;
        EXPECT_FALSE(copyItemNoReplace(source, root + target, &error));
        EXPECT_EQ(error.code, EEXIST);
        EXPECT_FALSE(moveItemNoReplace(root + "/plain", root + target, &error));
        EXPECT_EQ(error.code, EEXIST);
    }
    EXPECT_EQ(readFile(root + "/taken"), "mine");
    EXPECT_TRUE(namesIn(root + "/folder").empty());
    EXPECT_EQ(readFile(root + "/plain"), "p");
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"dangling", "folder", "plain", "taken", "x"}));
}

// A copy made inside the folder it copies (the picker refuses this; the copy still ends).
TEST_F(FileTreeOperationsTest, ACopyIntoItselfDoesNotWalkIntoTheCopy) {
    const std::string source = makeTree("x");
    // The copy records what to copy before writing, so sub/x/sub holds only deeper and no second
    // nested x.
    ASSERT_TRUE(copyItemNoReplace(source, source + "/sub/x"));
    EXPECT_EQ(readFile(source + "/sub/x/a.txt"), "alpha");
    EXPECT_EQ(namesIn(source + "/sub/x/sub"), (std::vector<std::string>{"deeper"}));
}

TEST_F(FileTreeOperationsTest, AFullDiskLeavesNoHalfCopyAndAMoveKeepsItsSource) {
    // The 3 MiB big.bin cannot fit in the 1m tmpfs.
    Tmpfs small(root + "/small", "1m");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs: " << small.error();
    const std::string source = makeTree("x");

    Error error;
    EXPECT_FALSE(copyItemNoReplace(source, root + "/small/x", &error));
    EXPECT_EQ(error.code, ENOSPC);
    // The failed copy removed what it had already written, leaving the mount empty.
    EXPECT_TRUE(namesIn(root + "/small").empty());

    // To another file system a move is a copy first: it fails the same way, and the source stays.
    EXPECT_FALSE(moveItemNoReplace(source, root + "/small/x", &error));
    EXPECT_EQ(error.code, ENOSPC);
    EXPECT_TRUE(namesIn(root + "/small").empty());
    // Comparing the source with itself checks that it is still whole after the failed move.
    expectSameTree(source, source);

    // What fits moves across, and its source goes.
    ASSERT_TRUE(moveItemNoReplace(source + "/a.txt", root + "/small/a.txt"));
    EXPECT_EQ(readFile(root + "/small/a.txt"), "alpha");
    EXPECT_FALSE(exists(source + "/a.txt"));
    writeFile(source + "/few/f.txt", "f");
    ASSERT_TRUE(moveItemNoReplace(source + "/few", root + "/small/few", &error)) << error.description;
    EXPECT_FALSE(exists(source + "/few"));
    EXPECT_EQ(readFile(root + "/small/few/f.txt"), "f");
}

TEST_F(FileTreeOperationsTest, RemovesTreesButNeverThroughALink) {
    const std::string source = makeTree("x");
    const std::string outside = makeTree("outside");
    // Two links lead to outside, one inside the tree and one at the top, so removal must delete
    // each link itself and never its target.
    fs::create_directory_symlink(outside, source + "/sub/to-outside");
    fs::create_directory_symlink(outside, root + "/top-link");

    ASSERT_TRUE(removeItemTree(root + "/top-link"));
    ASSERT_TRUE(removeItemTree(source));
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"outside"}));
    expectSameTree(outside, outside);

    Error error;
    // A missing path fails with ENOENT.
    EXPECT_FALSE(removeItemTree(root + "/missing", &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileTreeOperationsTest, RemovalStopsAtAnEntryThatCannotGo) {
    const std::string source = makeTree("x");
    // The immutable file deep in the tree makes removal fail with EPERM, and the file stays.
    Immutable locked(source + "/sub/deeper/big.bin");
    if (!locked.isSet()) GTEST_SKIP() << "no immutable attribute here";
    Error error;
    EXPECT_FALSE(removeItemTree(source, &error));
    EXPECT_EQ(error.code, EPERM);
    EXPECT_EQ(error.description, "Operation not permitted");
    EXPECT_TRUE(exists(source + "/sub/deeper/big.bin"));
}

}  // namespace
