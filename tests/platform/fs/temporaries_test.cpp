/*
 * Tests sweepAbandonedTemporaries, which removes temporaries named ".pellamo-<kind>-<pid>-<n>"
 * whose pid belongs to an ended process. A per-test fixture builds a docs folder and an outside
 * folder under the system temporary directory. Its endedProcess and the forked live child supply
 * pids of dead and running processes. The second argument, when true, also sweeps copy
 * temporaries. Two tests run the sweep through the tree tool as an ordinary user, or under a low
 * descriptor limit, to check that it never widens permissions outside its own temporaries and
 * never runs out of descriptors on deep trees.
 */
#include "platform/fs/temporaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/fs/beneath.h"
#include "support/file_fixture.h"

namespace fs = std::filesystem;

namespace {

class Temporaries : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and separate tests out of each other's
        // folders; remove_all clears what an earlier crashed run left.
        root = fs::temp_directory_path() / ("temporaries-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "docs");
        fs::create_directories(root / "outside");
        docs = root / "docs";
    }
    void TearDown() override {
        // live stays -1 unless a test forked a child; that child waits in pause, so it is killed
        // and reaped here.
        if (live > 0) {
            ::kill(live, SIGKILL);
            ::waitpid(live, nullptr, 0);
        }
        fs::remove_all(root);
    }
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
    // The id of a process that has ended (and been reaped).
    static pid_t endedProcess() {
        const pid_t child = ::fork();
        // _exit ends the child without running the parent's exit handlers or flushing its copied
        // stdio buffers.
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        // A directory link is listed but not entered, since the iterator does not follow links by
        // default; sorting keeps the result independent of listing order.
        for (auto it = fs::recursive_directory_iterator(docs); it != fs::recursive_directory_iterator(); ++it)
            out.push_back(it->path().lexically_relative(docs).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root, docs;
    pid_t live = -1;
};

TEST_F(Temporaries, AbandonedOnesGoAndLiveOnesStay) {
    const std::string dead = std::to_string(endedProcess());
    live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string mine = std::to_string(::getpid());
    // Of ended processes: a part file, a staging folder holding a tree and a link out, a copy.
    touch(docs / (".pellamo-part-" + dead + "-1"));
    fs::create_directories(docs / (".pellamo-unar-" + dead + "-2") / "a" / "b");
    touch(docs / (".pellamo-unar-" + dead + "-2") / "a" / "b" / "f");
    touch(root / "outside" / "precious");
    fs::create_directory_symlink(root / "outside", docs / (".pellamo-unar-" + dead + "-2") / "out");
    fs::create_directories(docs / "sub" / "deeper");
    touch(docs / "sub" / "deeper" / (".pellamo-copy-" + dead + "-3-abcdef01"));
    // Of living processes (this one, and one that started before its temporary), and names
    // that are not temporaries.
    touch(docs / (".pellamo-part-" + mine + "-4"));
    touch(docs / (".pellamo-part-" + std::to_string(live) + "-5"));
    touch(docs / ".pellamo-notes.txt");
    touch(docs / (".pellamo-other-" + dead + "-6"));
    touch(docs / "sub" / "keep.txt");
    // A link to a folder is never entered.
    touch(root / "outside" / (".pellamo-part-" + dead + "-7"));
    fs::create_directory_symlink(root / "outside", docs / "linked");

    // Without copies, the dead process's part file and its unar folder go (2), while its copy
    // stays; a second pass with copies removes that copy (1).
    EXPECT_EQ(platform::fs::sweepAbandonedTemporaries(docs.string(), false), 2u);
    EXPECT_TRUE(fs::exists(docs / "sub" / "deeper" / (".pellamo-copy-" + dead + "-3-abcdef01")));
    EXPECT_EQ(platform::fs::sweepAbandonedTemporaries(docs.string(), true), 1u);
    EXPECT_EQ(tree(),
              (std::vector<std::string>{".pellamo-notes.txt", ".pellamo-other-" + dead + "-6",
                                        ".pellamo-part-" + mine + "-4", ".pellamo-part-" + std::to_string(live) + "-5",
                                        "linked", "sub", "sub/deeper", "sub/keep.txt"}));
    // Removing the unar folder drops its link "out" but not what it leads to, and "linked" is
    // never entered, so the part file beside it survives.
    EXPECT_TRUE(fs::exists(root / "outside" / "precious"));
    EXPECT_TRUE(fs::exists(root / "outside" / (".pellamo-part-" + dead + "-7")));
}

// Run by an ordinary user, the sweep removes an abandoned copy whose folders were copied
// read-only, and opens up nothing else: not a folder a link inside it leads to, not the user's own
// read-only folders.
TEST_F(Temporaries, AnOrdinaryUserSweepsAwayReadOnlyFoldersItMadeAndNothingElse) {
    const fs::path copy = docs / (".pellamo-copy-" + std::to_string(endedProcess()) + "-1");
    fs::create_directories(copy / "photos" / "2019");
    touch(copy / "photos" / "2019" / "a.jpg");
    touch(copy / "photos" / "b.jpg");
    fs::create_directories(docs / "mine");
    touch(docs / "mine" / "c.txt");
    fs::create_directory_symlink(docs / "mine", copy / "photos" / "to-mine");
    // Read-only folders can only be emptied if write permission is added back; the sweep may add
    // it only inside the copy, never to docs/mine.
    for (const fs::path& folder : {copy / "photos" / "2019", copy / "photos", docs / "mine"})
        fs::permissions(folder, fs::perms(0555));
    testfiles::giveToNobody(root.string());

    // The tool's sweep command includes copies and prints the count: the single copy folder.
    EXPECT_EQ(testfiles::outputAsNobody("'" PELLAMO_TREE_TOOL "' sweep '" + docs.string() + "'"), "1\n");
    EXPECT_EQ(tree(), (std::vector<std::string>{"mine", "mine/c.txt"}));
    EXPECT_EQ(fs::status(docs / "mine").permissions(), fs::perms(0555));
}

TEST_F(Temporaries, TreesOfAnyDepthAreRemovedWithinASmallDescriptorLimit) {
    const std::string name = ".pellamo-unar-" + std::to_string(endedProcess()) + "-1";
    fs::create_directory(docs / name);
    // The 3000 siblings make a wide folder; the 1500-deep chain is built with openat from one
    // descriptor to the next, so no long path is ever formed and only one descriptor stays open.
    for (int i = 0; i < 3000; ++i) fs::create_directory(docs / name / ("w" + std::to_string(i)));
    int fd = ::open((docs / name).c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(::openat(fd, "bottom", O_CREAT | O_WRONLY, 0644));
    ::close(fd);
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    // With only 32 descriptors, a sweep that held one open per level of the 1500-deep chain would
    // fail.
    lowered.rlim_cur = 32;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    const std::size_t removed = platform::fs::sweepAbandonedTemporaries(docs.string(), true);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The whole staging tree counts as one removed temporary.
    EXPECT_EQ(removed, 1u);
    EXPECT_TRUE(fs::is_empty(docs));
}

}  // namespace
