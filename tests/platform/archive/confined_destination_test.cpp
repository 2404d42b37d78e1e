/*
 * Tests the path-confining helpers and ConfinedDestination, the staging writer used for
 * extraction. confinedRelativePath must turn any entry name into a relative path beneath the
 * destination, or answer nothing, and isConfinedLinkTarget must accept only targets that resolve
 * inside. The fixture tests show the transaction. Writers from beginFile stage content through
 * write and finish, and makeSymbolicLink and makeDirectory stage other entries. Nothing shows
 * until commit. Destruction or abort without a successful commit removes everything staged.
 */
#include "platform/archive/confined_destination.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/archive_maker.h"

using namespace platform::archive;
using testsupport::listTree;
using testsupport::readFile;
using testsupport::writeFile;

TEST(ConfinedPath, EntryNamesNeverClimbOut) {
    // Each pair is an input and its confined form, or null when no name is left. Backslashes count
    // as separators. A drive prefix and leading slashes are dropped. "." and empty segments
    // vanish. ".." is removed, not resolved against a parent. A NUL byte is removed first, so
    // "a/..\0/b" holds "..", which is dropped, giving "a/b".
    const std::pair<std::string, const char*> cases[] = {
        {"a/b.txt", "a/b.txt"},
        {"../escape.txt", "escape.txt"},
        {"a/../../up.txt", "a/up.txt"},
        {"/etc/abs.txt", "etc/abs.txt"},
        {"..\\..\\bs.txt", "bs.txt"},
        {"dir\\sub\\f.txt", "dir/sub/f.txt"},
        {"C:\\win\\f.txt", "win/f.txt"},
        {"./././x", "x"},
        {std::string("..\0x/evil.txt", 13), "..x/evil.txt"},  // opened as ".." if the NUL stayed
        {std::string("a/..\0/b", 7), "a/b"},
        {"a//b", "a/b"},
        {"..", nullptr},
        {"/", nullptr},
        {"", nullptr},
    };
    for (const auto& [in, want] : cases) {
        const auto got = confinedRelativePath(in);
        // In the else branch, *got is streamed only when the expectation fails, which is when an
        // optional was answered, so it never dereferences an empty one.
        if (want)
            EXPECT_EQ(got.value_or("<none>"), want) << in;
        else
            EXPECT_FALSE(got) << in << " -> " << *got;
    }
}

TEST(ConfinedPath, LinkTargetsStayInside) {
    struct Case {
        const char* link;
        std::string target;
        bool inside;
    };
    // A target is judged from the folder holding the link. From a/l, "../file.txt" lands at
    // file.txt inside, and from a/b/l, "../../f" lands at f. From a/l, "../../outside" climbs one
    // level above the root. "x/.." and the empty target are refused as well.
    const Case cases[] = {
        {"l", "file.txt", true},
        {"l", "sub/file.txt", true},
        {"a/l", "../file.txt", true},
        {"l", "../outside", false},
        {"l", "/etc/passwd", false},
        {"a/l", "../../outside", false},
        {"l", "sub/../../outside", false},
        {"l", "x/..", false},
        {"a/b/l", "../../f", true},
        {"l", "", false},
        {"l", "./f", true},
        // Made from the text up to the NUL: ".." and "../..".
        {"l", std::string("..\0x", 4), false},
        {"a/l", std::string("f\0/../../..", 11), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isConfinedLinkTarget(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

// TearDown removes the whole fresh folder, so no test sees another test's files.
class ConfinedDestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = testsupport::freshTestFolder("confined");
        dest = (root / "dest").string();
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::filesystem::path root;
    std::string dest;
};

// keep.txt is staged with new content to show that replacing an existing file is also held back:
// before commit the old bytes remain.
TEST_F(ConfinedDestinationTest, NothingAppearsBeforeCommitAndAbortLeavesNoTrace) {
    writeFile(dest + "/keep.txt", "old");
    {
        // The second argument allows replacing existing files at commit. The block ends d's life
        // without a commit.
        ConfinedDestination d(dest, true);
        platform::Error e;
        auto* w = d.beginFile("new/deep/file.txt", 0644, &e);
        ASSERT_TRUE(w) << e.description;
        ASSERT_TRUE(w->write("abc", 3, &e));
        ASSERT_TRUE(w->finish(&e));
        auto* k = d.beginFile("keep.txt", 0644, &e);
        ASSERT_TRUE(k->write("new", 3, &e));
        ASSERT_TRUE(k->finish(&e));
        EXPECT_FALSE(std::filesystem::exists(dest + "/new/deep/file.txt"));
        EXPECT_EQ(readFile(dest + "/keep.txt"), "old");
        // Destroyed without commit: everything it made goes away.
    }
    EXPECT_EQ(listTree(dest), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(readFile(dest + "/keep.txt"), "old");
}

TEST_F(ConfinedDestinationTest, CommitPlacesFilesAndLinksAndReplacesOnlyWhenAsked) {
    writeFile(dest + "/same.txt", "old");
    // With overwrite false, same.txt keeps "old"; with true it is replaced. sub/link is staged in
    // both passes, so the second commit succeeds although the link already exists from the first.
    for (bool overwrite : {false, true}) {
        ConfinedDestination d(dest, overwrite);
        platform::Error e;
        auto* w = d.beginFile("same.txt", 0644, &e);
        ASSERT_TRUE(w->write("new", 3, &e) && w->finish(&e));
        // "../same.txt" from sub/link resolves to dest/same.txt, inside. "../outside" from the top
        // level leaves dest, so that call fails and bad never appears.
        ASSERT_TRUE(d.makeSymbolicLink("sub/link", "../same.txt", &e)) << e.description;
        EXPECT_FALSE(d.makeSymbolicLink("bad", "../outside", &e));
        ASSERT_TRUE(d.commit(&e)) << e.description;
        EXPECT_EQ(readFile(dest + "/same.txt"), overwrite ? "new" : "old");
    }
    EXPECT_EQ(std::filesystem::read_symlink(dest + "/sub/link"), "../same.txt");
    // symlink_status is used so that even a dangling link named bad would count as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dest + "/bad")));
    EXPECT_EQ(listTree(dest), (std::vector<std::string>{"same.txt", "sub", "sub/link"}));
}

// dest/sub links to a folder outside and dest/file is a plain file. Neither may serve as the
// parent of a new entry, and the error for the link must say so.
TEST_F(ConfinedDestinationTest, LinkedFolderInTheDestinationIsNeverEntered) {
    std::filesystem::create_directory_symlink(root / "outside", dest + "/sub");
    writeFile(dest + "/file", "x");
    ConfinedDestination d(dest, true);
    platform::Error e;
    EXPECT_FALSE(d.beginFile("sub/x.txt", 0644, &e));
    EXPECT_NE(e.description.find("symbolic link"), std::string::npos) << e.description;
    EXPECT_FALSE(d.beginFile("file/x.txt", 0644, &e));
    EXPECT_FALSE(d.makeDirectory("sub/inner", &e));
    EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
}

// Staging "taken" as a file where a real folder stands makes commit fail. a.txt, staged earlier
// with overwrite on, must still read "old", so the conflict is found before any entry is moved in.
TEST_F(ConfinedDestinationTest, FolderInTheWayFailsTheCommitBeforeAnythingMoves) {
    std::filesystem::create_directory(dest + "/taken");
    writeFile(dest + "/a.txt", "old");
    ConfinedDestination d(dest, true);
    platform::Error e;
    auto* a = d.beginFile("a.txt", 0644, &e);
    ASSERT_TRUE(a->write("new", 3, &e) && a->finish(&e));
    auto* t = d.beginFile("taken", 0644, &e);
    ASSERT_TRUE(t->write("x", 1, &e) && t->finish(&e));
    EXPECT_FALSE(d.commit(&e));
    d.abort();
    EXPECT_EQ(readFile(dest + "/a.txt"), "old");
    EXPECT_EQ(listTree(dest), (std::vector<std::string>{"a.txt", "taken"}));
}

// The writer gets 16 MiB of zeros, three bytes, then 70,000 zeros. The size must be 16,777,216 + 3
// + 70,000 = 16,847,219 bytes, yet under 1 MiB may be allocated (st_blocks counts 512-byte units).
// So zero runs are skipped, and the trailing ones must still count in the size and read back as
// zeros.
TEST_F(ConfinedDestinationTest, ZeroBlocksBecomeHoles) {
    ConfinedDestination d(dest, true);
    platform::Error e;
    auto* w = d.beginFile("sparse.bin", 0644, &e);
    const std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(w->write(zeros.data(), zeros.size(), &e));
    ASSERT_TRUE(w->write("end", 3, &e));
    ASSERT_TRUE(w->write(zeros.data(), 70000, &e));
    ASSERT_TRUE(w->finish(&e) && d.commit(&e));
    struct stat st {};
    ASSERT_EQ(::stat((dest + "/sparse.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 16 * (1 << 20) + 3 + 70000);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
    const std::string back = readFile(dest + "/sparse.bin");
    EXPECT_EQ(back.substr(16 << 20, 3), "end");
    EXPECT_EQ(back.find_first_not_of('\0', (16 << 20) + 3), std::string::npos);
}
