/*
 * Table-checks the path string helpers: splitting off the last component and the extension,
 * joining with a single separator, and standardizing . and .. segments. It covers hidden files,
 * trailing slashes and dots, the root, relative paths and non-ASCII names.
 */
#include <gtest/gtest.h>

#include "platform/core/path.h"

namespace p = platform::path;

// One input path, with the expected result of each of the four helpers in test order.
struct PathCase {
    const char* path;
    const char* last;
    const char* ext;
    const char* noExt;
    const char* noLast;
};

TEST(Path, ComponentsAndExtensions) {
    // A leading dot is no extension, and a trailing dot gives an empty one. The root is its own
    // last component and parent, and a trailing slash is ignored before splitting.
    const PathCase cases[] = {
        {"/a/b/movie.mp4", "movie.mp4", "mp4", "/a/b/movie", "/a/b"},
        {"/a/b/a.tar.gz", "a.tar.gz", "gz", "/a/b/a.tar", "/a/b"},
        {"/a/b/README", "README", "", "/a/b/README", "/a/b"},
        {"/a/b/.hidden", ".hidden", "", "/a/b/.hidden", "/a/b"},
        {"/a/b/folder/", "folder", "", "/a/b/folder", "/a/b"},
        {"name.txt", "name.txt", "txt", "name", ""},
        {"/file", "file", "", "/file", "/"},
        {"/", "/", "", "/", "/"},
        {"/a/b/trailingdot.", "trailingdot.", "", "/a/b/trailingdot.", "/a/b"},
        {"/a/فيلم.mkv", "فيلم.mkv", "mkv", "/a/فيلم", "/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(p::lastPathComponent(c.path), c.last);
        EXPECT_EQ(p::pathExtension(c.path), c.ext);
        EXPECT_EQ(p::deletingPathExtension(c.path), c.noExt);
        EXPECT_EQ(p::deletingLastPathComponent(c.path), c.noLast);
    }
}

TEST(Path, JoiningPutsExactlyOneSeparator) {
    EXPECT_EQ(p::appendingPathComponent("/home/x", "Documents"), "/home/x/Documents");
    EXPECT_EQ(p::appendingPathComponent("/home/x/", "Documents"), "/home/x/Documents");
    // Extra slashes on both sides of the join are trimmed, so exactly one stays between the parts.
    EXPECT_EQ(p::appendingPathComponent("/home/x//", "/Documents/"), "/home/x/Documents");
    EXPECT_EQ(p::appendingPathComponent("/", "a"), "/a");
    EXPECT_EQ(p::appendingPathComponent("/home/x", ""), "/home/x");
    EXPECT_EQ(p::appendingPathComponent("", "a"), "a");
}

TEST(Path, StandardizingResolvesDotsAndNeverClimbsAboveRoot) {
    EXPECT_EQ(p::standardizing("/a/./b/../c"), "/a/c");
    EXPECT_EQ(p::standardizing("/a//b///c/"), "/a/b/c");
    // In an absolute path, .. at the root is dropped. In a relative path it is kept when nothing
    // is left to cancel, so a/../../b gives ../b. An empty path becomes a single dot.
    EXPECT_EQ(p::standardizing("/../../etc/passwd"), "/etc/passwd");
    EXPECT_EQ(p::standardizing("/a/b/../../.."), "/");
    EXPECT_EQ(p::standardizing("a/../../b"), "../b");
    EXPECT_EQ(p::standardizing(""), ".");
}
