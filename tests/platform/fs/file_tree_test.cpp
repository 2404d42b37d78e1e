#include "platform/fs/file_tree.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/fs/ext_attr.h"
#include "platform/fs/file_manager.h"
#include "support/file_fixture.h"

namespace {

using namespace testfiles;
using platform::Error;
using platform::fs::TreeOptions;
namespace fs = std::filesystem;

bool copyItemNoReplace(const std::string& source, const std::string& destination, Error* error = nullptr) {
    return platform::fs::copyTree(source, destination, error);
}
bool moveItemNoReplace(const std::string& source, const std::string& destination, Error* error = nullptr) {
    return platform::fs::moveTree(source, destination, error);
}
bool removeItemTree(const std::string& path, Error* error = nullptr) { return platform::fs::removeTree(path, error); }

// The tree tool (tree_tool.cpp) with its arguments, as a command line.
std::string treeTool(const std::vector<std::string>& arguments) {
    std::string line = "'" PELLAMO_TREE_TOOL "'";
    for (const std::string& argument : arguments) line += " '" + argument + "'";
    return line;
}

// The names of a folder in the order the file system lists them.
std::vector<std::string> listingOrder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string attribute(const std::string& path, const std::string& name) {
    char value[64] = {};
    const ssize_t n = platform::fs::getExtendedAttribute(path, name, value, sizeof value);
    return n < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(n));
}

class FileTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = home() + "/tree";
        fs::remove_all(root);
        fs::create_directories(root);
    }

    // A folder with a nested folder, an empty file, a large file, a link and an attribute.
    std::string makeTree(const std::string& name) {
        const std::string top = root + "/" + name;
        writeFile(top + "/a.txt", "alpha");
        writeFile(top + "/empty", "");
        writeFile(top + "/sub/deeper/big.bin", std::string(3 << 20, 'z'));
        fs::create_symlink("sub/deeper/big.bin", top + "/link");
        ::chmod((top + "/a.txt").c_str(), 0640);
        ::chmod((top + "/sub").c_str(), 0777);  // bits the creation mask would take away
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, (top + "/sub/deeper/big.bin").c_str(), old, 0);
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
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        ASSERT_EQ(::stat((b + "/sub").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        ASSERT_EQ(::stat((b + "/sub/deeper/big.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        char value[8] = {};
        EXPECT_EQ(::getxattr((b + "/a.txt").c_str(), "user.isWatched", value, sizeof value), 4);
        EXPECT_STREQ(value, "true");
    }

    std::string root;
};

TEST_F(FileTreeTest, CopiesATreeWholeAndLeavesNothingHidden) {
    const std::string source = makeTree("x");
    ASSERT_TRUE(copyItemNoReplace(source, root + "/y"));
    expectSameTree(source, root + "/y");
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"x", "y"}));

    // A single file, and a link copied as a link.
    ASSERT_TRUE(copyItemNoReplace(source + "/a.txt", root + "/a copy.txt"));
    EXPECT_EQ(readFile(root + "/a copy.txt"), "alpha");
    ASSERT_TRUE(copyItemNoReplace(source + "/link", root + "/y/link2"));
    EXPECT_TRUE(fs::is_symlink(root + "/y/link2"));
}

TEST_F(FileTreeTest, NeverReplacesWhatIsThere) {
    const std::string source = makeTree("x");
    writeFile(root + "/taken", "mine");
    fs::create_symlink("nowhere", root + "/dangling");
    fs::create_directories(root + "/folder");
    writeFile(root + "/plain", "p");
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
TEST_F(FileTreeTest, ACopyIntoItselfDoesNotWalkIntoTheCopy) {
    const std::string source = makeTree("x");
    ASSERT_TRUE(copyItemNoReplace(source, source + "/sub/x"));
    EXPECT_EQ(readFile(source + "/sub/x/a.txt"), "alpha");
    EXPECT_EQ(namesIn(source + "/sub/x/sub"), (std::vector<std::string>{"deeper"}));
}

TEST_F(FileTreeTest, AFullDiskLeavesNoHalfCopyAndAMoveKeepsItsSource) {
    Tmpfs small(root + "/small", "1m");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs: " << small.error();
    const std::string source = makeTree("x");

    Error error;
    EXPECT_FALSE(copyItemNoReplace(source, root + "/small/x", &error));
    EXPECT_EQ(error.code, ENOSPC);
    EXPECT_TRUE(namesIn(root + "/small").empty());

    // To another file system a move is a copy first: it fails the same way, and the source stays.
    EXPECT_FALSE(moveItemNoReplace(source, root + "/small/x", &error));
    EXPECT_EQ(error.code, ENOSPC);
    EXPECT_TRUE(namesIn(root + "/small").empty());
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

TEST_F(FileTreeTest, RemovesTreesButNeverThroughALink) {
    const std::string source = makeTree("x");
    const std::string outside = makeTree("outside");
    fs::create_directory_symlink(outside, source + "/sub/to-outside");
    fs::create_directory_symlink(outside, root + "/top-link");

    ASSERT_TRUE(removeItemTree(root + "/top-link"));
    ASSERT_TRUE(removeItemTree(source));
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"outside"}));
    expectSameTree(outside, outside);

    Error error;
    EXPECT_FALSE(removeItemTree(root + "/missing", &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileTreeTest, RemovalStopsAtAnEntryThatCannotGo) {
    const std::string source = makeTree("x");
    Immutable locked(source + "/sub/deeper/big.bin");
    if (!locked.isSet()) GTEST_SKIP() << "no immutable attribute here";
    Error error;
    EXPECT_FALSE(removeItemTree(source, &error));
    EXPECT_EQ(error.code, EPERM);
    EXPECT_EQ(error.description, "Operation not permitted");
    EXPECT_TRUE(exists(source + "/sub/deeper/big.bin"));
}

// A copy that fails or is stopped part of the way leaves nothing: no half tree under the name,
// no hidden temporary beside it, and the source as it was.
TEST_F(FileTreeTest, AFailureOrAStopMidwayLeavesNothing) {
    const std::string source = makeTree("x");
    // Entries after the pipe are not reached; those before it were copied already.
    writeFile(source + "/sub/zz-after.txt", "late");
    ASSERT_EQ(::mkfifo((source + "/sub/pipe").c_str(), 0600), 0);
    Error error;
    EXPECT_FALSE(copyItemNoReplace(source, root + "/y", &error));
    EXPECT_EQ(error.code, EOPNOTSUPP);
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"x"}));
    ::unlink((source + "/sub/pipe").c_str());

    // Stopped before it starts, and stopped while a large file is on its way.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(platform::fs::copyTree(source, root + "/y", &error, {stopped.get_token()}));
    EXPECT_EQ(error.code, ECANCELED);
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"x"}));

    Tmpfs other(root + "/other", "2g");  // another file system: no reflink, the data is copied
    if (!other.mounted()) GTEST_SKIP() << "no tmpfs: " << other.error();
    writeFile(source + "/huge.bin", "");
    ASSERT_EQ(::truncate((source + "/huge.bin").c_str(), off_t{1} << 30), 0);  // sparse
    std::stop_source later;
    std::thread stopper([&] {
        // Stops once the copy's temporary has appeared.
        for (int i = 0; i < 5000 && namesIn(root + "/other").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        later.request_stop();
    });
    EXPECT_FALSE(platform::fs::copyTree(source, root + "/other/y", &error, {later.get_token()}));
    stopper.join();
    EXPECT_EQ(error.code, ECANCELED);
    EXPECT_TRUE(namesIn(root + "/other").empty());
    expectSameTree(source, source);
}

// What an ordinary user meets: a copy of a folder holding read-only folders, stopped or failing
// once those are copied (they are read-only in the copy too), still leaves nothing behind.
TEST_F(FileTreeTest, AnOrdinaryUsersCopyOfReadOnlyFoldersLeavesNothingWhenItFailsOrStops) {
    // The copy takes a folder's entries in listing order: the read-only folder is the one listed
    // first, the folder with the large file the one after it.
    const std::string source = root + "/source";
    fs::create_directories(source + "/p");
    fs::create_directories(source + "/q");
    const std::vector<std::string> order = listingOrder(source);
    ASSERT_EQ(order.size(), 2u);
    const std::string readOnly = source + "/" + order[0], later = source + "/" + order[1];
    writeFile(readOnly + "/f.txt", "kept");
    writeFile(readOnly + "/inner/g.txt", "kept too");
    writeFile(later + "/big.bin", std::string(2 << 20, 'b'));
    ASSERT_EQ(::chmod((readOnly + "/inner").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);

    Tmpfs small(root + "/small", "1m");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs: " << small.error();
    fs::create_directories(root + "/disk");
    giveToNobody(root);
    const struct {
        const char* what;
        std::string destination, stopAt, answer;
    } cases[] = {
        {"a full disk", root + "/small", "", "NSPOSIXErrorDomain 28 No space left on device\n"},
        {"a stop", root + "/disk", later + "/big.bin", "NSPOSIXErrorDomain 125 Operation canceled\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments{"copy", source, c.destination + "/copy"};
        if (!c.stopAt.empty()) arguments.push_back(c.stopAt);
        EXPECT_EQ(outputAsNobody(treeTool(arguments)), c.answer);
        EXPECT_EQ(namesIn(c.destination), std::vector<std::string>{});
        EXPECT_EQ(modeOf(readOnly), 0555u);
        EXPECT_EQ(readFile(readOnly + "/inner/g.txt"), "kept too");
    }
}

// A move to another file system whose original cannot be removed once it is copied says so: the
// copy is in place and the user's read-only folders are left as they are. So is a removal.
TEST_F(FileTreeTest, AnOrdinaryUsersMoveThatCannotRemoveTheOriginalSaysSo) {
    Tmpfs other(root + "/other", "4m");
    if (!other.mounted()) GTEST_SKIP() << "no tmpfs: " << other.error();
    writeFile(root + "/read-only/f.txt", "f");
    writeFile(root + "/read-only/inner/g.txt", "g");
    writeFile(root + "/locked/clip.mp4", "frames");
    for (const char* folder : {"/read-only/inner", "/read-only", "/locked"})
        ASSERT_EQ(::chmod((root + folder).c_str(), 0555), 0);
    giveToNobody(root);
    const struct {
        const char* what;
        std::string entry, copied;  // copied: a file in the copy
    } cases[] = {
        {"read-only", "/read-only", "/inner/g.txt"},
        {"clip.mp4", "/locked/clip.mp4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = fs::path(c.entry).filename();
        EXPECT_EQ(outputAsNobody(treeTool({"move", root + c.entry, root + "/other/" + name})),
                  std::string("PellamoMoveErrorDomain 13 “\u2068") + c.what +
                      "\u2069” was copied, but the original could not be removed: Permission denied\n");
        EXPECT_EQ(readFile(root + "/other/" + name + c.copied), readFile(root + c.entry + c.copied));
        EXPECT_NE(readFile(root + c.entry + c.copied), "");
    }
    EXPECT_EQ(modeOf(root + "/read-only/inner"), 0555u);
    EXPECT_EQ(modeOf(root + "/read-only"), 0555u);

    // The user's own read-only folder is not opened up to be removed either.
    EXPECT_EQ(outputAsNobody(treeTool({"remove", root + "/read-only"})), "NSPOSIXErrorDomain 13 Permission denied\n");
    EXPECT_EQ(modeOf(root + "/read-only/inner"), 0555u);
    EXPECT_EQ(readFile(root + "/read-only/inner/g.txt"), "g");
}

// The watched flag and the saved position go with a video whichever way it moves: a rename on one
// file system, a copy and a removal between a tmpfs and the disk, as a file or inside a folder.
TEST_F(FileTreeTest, AMoveKeepsTheVideosAttributesAcrossFileSystems) {
    Tmpfs ram(root + "/ram", "16m");
    if (!ram.mounted()) GTEST_SKIP() << "no tmpfs: " << ram.error();
    const std::string disk = root + "/disk";
    fs::create_directories(disk);
    struct stat a, b;
    ASSERT_EQ(::stat(disk.c_str(), &a), 0);
    ASSERT_EQ(::stat((root + "/ram").c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev);

    auto video = [](const std::string& path) {
        writeFile(path, "frames");
        platform::fs::setExtendedAttribute(path, "isWatched", "true", 4);
        platform::fs::setExtendedAttribute(path, "savedPlaybackTime", "83.5", 4);
    };
    struct Case {
        const char* what;
        std::string from, to, file;  // file: the video below `to` once moved
        bool fileManager = false;    // through the file manager's move
    };
    const Case cases[] = {
        {"within the disk", disk + "/v1.mp4", disk + "/v1 renamed.mp4", ""},
        {"disk to tmpfs", disk + "/v2.mp4", root + "/ram/v2.mp4", ""},
        {"tmpfs to disk", root + "/ram/v3.mp4", disk + "/v3.mp4", ""},
        {"a folder, disk to tmpfs", disk + "/f4", root + "/ram/f4", "/in/v.mp4"},
        {"a folder, tmpfs to disk", root + "/ram/f5", disk + "/f5", "/in/v.mp4"},
        {"the file manager, disk to tmpfs", disk + "/v6.mp4", root + "/ram/v6.mp4", "", true},
        {"the file manager, a folder, tmpfs to disk", root + "/ram/f7", disk + "/f7", "/v.mp4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        video(c.from + c.file);
        Error error;
        ASSERT_TRUE(c.fileManager ? platform::FileManager::defaultManager().moveItemAtPath(c.from, c.to, &error)
                                  : moveItemNoReplace(c.from, c.to, &error))
            << error.description;
        EXPECT_FALSE(exists(c.from));
        EXPECT_EQ(readFile(c.to + c.file), "frames");
        EXPECT_EQ(attribute(c.to + c.file, "isWatched"), "true");
        EXPECT_EQ(attribute(c.to + c.file, "savedPlaybackTime"), "83.5");
    }
}

}  // namespace
