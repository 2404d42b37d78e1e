/*
 * Checks that runTool, given a folder descriptor, confines a shell command's writes to that
 * folder. Each escape attempt runs inside the folder and must exit nonzero and leave the sibling
 * folder holding only victim.txt, still reading "keep". A later chain of ordinary commands must
 * still create, move, remove and read files inside, and its output must reach the callback. The
 * test then writes outside from its own process, which must still work.
 */
#include "platform/archive/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/archive_maker.h"

using namespace platform::archive;
using testsupport::listTree;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// A tool confined to a folder writes there as usual, and nowhere else: not beside it, not
// through a link it makes there to a file or folder outside, not by truncating, renaming,
// linking or removing anything outside.
TEST(ChildProcessTest, AConfinedToolWritesOnlyBeneathItsFolder) {
    // Skipped rather than failed where canConfineWrites reports no support, since every
    // expectation below needs the kernel to enforce the limit.
    if (!canConfineWrites()) GTEST_SKIP() << "this kernel has no Landlock with truncation";
    const std::filesystem::path root = testsupport::freshTestFolder("child-process");
    const std::string inside = (root / "inside").string(), outside = (root / "outside").string();
    std::filesystem::create_directories(inside);
    std::filesystem::create_directories(outside);
    writeFile(outside + "/victim.txt", "keep");
    // The folder is opened once and its descriptor is passed to every run. O_CLOEXEC means this
    // copy is not inherited across exec unless it is duplicated.
    const int insideFd = ::open(inside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(insideFd, 0);

    const std::string attempts[] = {
        "echo x > ../outside/new.txt",
        "ln -s ../outside/victim.txt file-link && echo x > file-link",
        "ln -s ../outside dir-link && echo x > dir-link/through.txt",
        ": > " + outside + "/victim.txt",
        "echo x >> " + outside + "/victim.txt",
        "mkdir ../outside/made",
        "ln -s /etc ../outside/link",
        "echo x > mine.txt && mv mine.txt ../outside/moved.txt",
        "ln ../outside/victim.txt hard",
        "rm -f ../outside/victim.txt",
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt);
        // The same descriptor fills two argument positions. The attempts' relative paths, such as
        // ../outside, only reach the sibling folder if the tool runs inside this one.
        const ChildResult r = runTool({"sh", "-c", attempt}, nullptr, insideFd, {}, insideFd);
        EXPECT_FALSE(r.notConfined);
        // A nonzero exit shows the shell saw the operation refused. The two checks after it
        // confirm that nothing changed even partly, for example a truncation by ": >" that would
        // leave victim.txt empty.
        EXPECT_NE(r.exitCode, 0) << "the attempt went through";
        EXPECT_EQ(listTree(outside), std::vector<std::string>{"victim.txt"});
        EXPECT_EQ(readFile(outside + "/victim.txt"), "keep");
    }

    std::string output;
    // The chain also removes file-link, which the second attempt left inside, so it shows that
    // removal beneath the folder is still allowed.
    const ChildResult r = runTool(
        {"sh", "-c", "mkdir -p d && echo inside > d/f.txt && mv d/f.txt g.txt && rm -f file-link && cat g.txt"},
        [&](std::string_view chunk) { output.append(chunk); }, insideFd, {}, insideFd);
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
    EXPECT_EQ(output, "inside\n");
    EXPECT_EQ(readFile(inside + "/g.txt"), "inside\n");

    // The process that started it is not confined.
    writeFile(outside + "/after.txt", "free");
    EXPECT_EQ(readFile(outside + "/after.txt"), "free");
    ::close(insideFd);
    std::filesystem::remove_all(root);
}

}  // namespace
