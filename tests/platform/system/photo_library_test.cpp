// The Videos folder as the photo library: where it is, the access it grants, asking for access,
// and saving a video into it without ever replacing an entry or writing outside it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/system/photo_library.h"
#include "support/desktop_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::URL;
using platform::system::AssetChangeRequest;
using platform::system::PhotoAuthorizationStatus;
using platform::system::PhotoLibrary;
using testsupport::DesktopEnvironment;
using testsupport::fileContents;

namespace {

// Each test starts with a user-dirs file pointing XDG_VIDEOS_DIR at env.videosDir, which is
// removed so it does not exist yet, and with a source folder named after the test that holds the
// videos to save. Paths made immutable are recorded so that TearDown can lift the attribute before
// anything is removed.
class PhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Rewritten every time because TheFolderIsTheUsersVideosDirectory replaces and deletes
        // this file while it runs.
        std::ofstream(env.userDirsFile) << "XDG_VIDEOS_DIR=\"" << env.videosDir << "\"\n";
        fs::remove_all(env.videosDir);
        source = env.root + "/source-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(source);
    }
    void TearDown() override { resetVideosFolder(); }
    // Lifts every immutable attribute the test set and removes the Videos folder.
    void resetVideosFolder() {
        // The attribute must go first, because neither an immutable folder nor the entries inside
        // it can be removed.
        for (const auto& p : immutable) testsupport::setImmutable(p, false);
        immutable.clear();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown or out of a
        // case loop.
        fs::remove_all(env.videosDir, ec);
    }
    std::string video(const std::string& name, const std::string& bytes) {
        const std::string p = source + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    void immutableVideosFolder() {
        fs::create_directories(env.videosDir);
        makeImmutable(env.videosDir);
    }
    void makeImmutable(const std::string& p) {
        // An ASSERT inside a void helper returns only from the helper, so the path is recorded
        // only when setting the attribute succeeded.
        ASSERT_TRUE(testsupport::setImmutable(p, true)) << p;
        immutable.push_back(p);
    }
    // Runs the change and waits for its completion; remembers the thread it came on.
    std::optional<platform::Error> save(const std::string& path) {
        std::atomic<bool> done{false};
        std::optional<platform::Error> failure;
        bool success = false;
        // The completion may come on another thread, so done is atomic and the test pumps the main
        // loop with runMainUntil until done is set, for at most 20 seconds.
        PhotoLibrary::sharedPhotoLibrary().performChanges(
            AssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(URL::fileURLWithPath(path)),
            [&](bool ok, std::optional<platform::Error> e) {
                success = ok;
                failure = e;
                completedOnMain = platform::dispatch::isMainThread();
                done = true;
            });
        EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return done.load(); }, 20s));
        // Every save checks that ok is true exactly when no error is given.
        EXPECT_EQ(success, !failure);
        return failure;
    }
    // Same pattern as save, for the authorization request; completedOnMain is overwritten here
    // too.
    PhotoAuthorizationStatus request() {
        std::atomic<bool> done{false};
        PhotoAuthorizationStatus answer{};
        PhotoLibrary::requestAuthorization([&](PhotoAuthorizationStatus s) {
            answer = s;
            completedOnMain = platform::dispatch::isMainThread();
            done = true;
        });
        EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return done.load(); }, 20s));
        return answer;
    }

    DesktopEnvironment& env = DesktopEnvironment::shared();
    std::string source;
    std::vector<std::string> immutable;
    // Overwritten by each completion; tests expect it false to show that answers arrive off the
    // main thread.
    bool completedOnMain = true;
};

}  // namespace

// Each case rewrites or removes the user-dirs file and then calls folderPath, so the test relies
// on the file being read afresh on every call.
TEST_F(PhotoLibraryTest, TheFolderIsTheUsersVideosDirectory) {
    const std::string home = std::getenv("HOME");
    struct Case {
        const char* what;
        std::optional<std::string> file;  // nullopt: no user-dirs file
        std::string expected;
    };
    // Only an absolute path or "$HOME/" at the start counts, and escaped quotes are unescaped. The
    // second case's entry follows another key and is indented by two spaces, yet still applies. A
    // relative, $HOMEX, commented or missing entry, or no file at all, falls back to $HOME/Videos.
    const Case cases[] = {
        {"an absolute path", "XDG_VIDEOS_DIR=\"/srv/films\"\n", "/srv/films"},
        {"below the home folder", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_VIDEOS_DIR=\"$HOME/My Films\"\n",
         home + "/My Films"},
        {"escaped quote", "XDG_VIDEOS_DIR=\"/srv/a \\\"b\\\"\"\n", "/srv/a \"b\""},
        {"the home folder itself", "XDG_VIDEOS_DIR=\"$HOME/\"\n", home + "/"},
        {"a relative path is not valid", "XDG_VIDEOS_DIR=\"films\"\n", home + "/Videos"},
        {"$HOMEX is not the home folder", "XDG_VIDEOS_DIR=\"$HOMEX/v\"\n", home + "/Videos"},
        {"a commented entry", "# XDG_VIDEOS_DIR=\"/srv/x\"\n", home + "/Videos"},
        {"no entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home + "/Videos"},
        {"no file", std::nullopt, home + "/Videos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(env.userDirsFile);
        if (c.file) std::ofstream(env.userDirsFile) << *c.file;
        EXPECT_EQ(PhotoLibrary::folderPath(), c.expected);
    }
    // The settings place is the user-dirs file, or its folder while there is none.
    EXPECT_EQ(platform::system::openSettingsURLString(), URL::fileURLWithPath(env.configHome).absoluteString());
    // Restores the entry that SetUp wrote, so openSettingsURLString now names the file itself.
    std::ofstream(env.userDirsFile) << "XDG_VIDEOS_DIR=\"" << env.videosDir << "\"\n";
    EXPECT_EQ(platform::system::openSettingsURLString(), URL::fileURLWithPath(env.userDirsFile).absoluteString());
}

// The status follows what is at the folder path at each call. Nothing there reads notDetermined. A
// writable directory, or a link to one, reads authorized. A dangling link, a regular file or an
// immutable directory reads denied.
TEST_F(PhotoLibraryTest, AccessFollowsTheFolder) {
    const std::string elsewhere = env.root + "/media/elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        PhotoAuthorizationStatus expected;
    };
    const Case cases[] = {
        {"missing", [] {}, PhotoAuthorizationStatus::notDetermined},
        {"a writable folder", [&] { fs::create_directories(env.videosDir); }, PhotoAuthorizationStatus::authorized},
        {"a link to a writable folder", [&] { fs::create_directory_symlink(elsewhere, env.videosDir); },
         PhotoAuthorizationStatus::authorized},
        {"a dangling link", [&] { fs::create_symlink(env.root + "/nowhere", env.videosDir); },
         PhotoAuthorizationStatus::denied},
        {"a file", [&] { std::ofstream(env.videosDir) << "x"; }, PhotoAuthorizationStatus::denied},
        {"an immutable folder", [&] { immutableVideosFolder(); }, PhotoAuthorizationStatus::denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case puts something at the same path, so the previous case's entry, and any
        // immutable attribute on it, is cleared first.
        resetVideosFolder();
        c.prepare();
        EXPECT_EQ(PhotoLibrary::authorizationStatus(), c.expected);
    }
}

// Asking when no folder exists creates it and answers authorized; asking again finds it and
// answers the same.
TEST_F(PhotoLibraryTest, AskingCreatesAMissingFolderAndAnswersOffTheMainThread) {
    ASSERT_EQ(PhotoLibrary::authorizationStatus(), PhotoAuthorizationStatus::notDetermined);
    EXPECT_EQ(request(), PhotoAuthorizationStatus::authorized);
    // The completion ran on another thread, even though runMainUntil was pumping the main loop
    // meanwhile.
    EXPECT_FALSE(completedOnMain);
    EXPECT_TRUE(fs::is_directory(env.videosDir));
    EXPECT_EQ(request(), PhotoAuthorizationStatus::authorized);  // asked again: nothing changes
}

TEST_F(PhotoLibraryTest, AskingIsDeniedWhereTheFolderCannotBeMade) {
    // The folder's parent cannot take a new entry.
    const std::string parent = fs::path(env.videosDir).parent_path().string();
    // With its parent immutable, the Videos folder cannot be created, so the request is denied and
    // nothing is made.
    makeImmutable(parent);
    EXPECT_EQ(request(), PhotoAuthorizationStatus::denied);
    EXPECT_FALSE(fs::exists(env.videosDir));
    // Lifts the attribute on the parent so the link below can be created there.
    resetVideosFolder();

    // A dangling link stays dangling: its target is not created.
    const std::string target = env.root + "/dangling-target";
    fs::create_symlink(target, env.videosDir);
    EXPECT_EQ(request(), PhotoAuthorizationStatus::denied);
    EXPECT_FALSE(fs::exists(target));
}

// Traced: clip.mp4 holds another file, clip(1).mp4 is a directory and clip(2).mp4 is a dangling
// link, so the first save lands at clip(3).mp4 and the second at clip(4).mp4. The number goes
// before the extension, and a name with no extension gets it appended, as in README(1).
TEST_F(PhotoLibraryTest, SavingCopiesTheVideoUnderAFreeName) {
    fs::create_directories(env.videosDir);
    // The length is given because the literal starts with a NUL byte, at which the const char*
    // constructor would stop; the copy must keep every byte.
    const std::string bytes("\x00\x01video\xff", 9);
    const std::string clip = video("clip.mp4", bytes);
    std::ofstream(env.videosDir + "/clip.mp4") << "someone else's";
    fs::create_directory(env.videosDir + "/clip(1).mp4");
    // A link at a free-looking name is an entry too: it is neither followed nor replaced.
    const std::string outside = env.root + "/outside.mp4";
    fs::create_symlink(outside, env.videosDir + "/clip(2).mp4");

    // save returns no error on success, hence EXPECT_FALSE.
    EXPECT_FALSE(save(clip));
    EXPECT_FALSE(completedOnMain);
    EXPECT_EQ(fileContents(env.videosDir + "/clip(3).mp4"), bytes);
    EXPECT_EQ(fileContents(env.videosDir + "/clip.mp4"), "someone else's");
    // The dangling link was not followed, or its target would now exist.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(fileContents(clip), bytes);  // the source stays

    EXPECT_FALSE(save(clip));
    EXPECT_EQ(fileContents(env.videosDir + "/clip(4).mp4"), bytes);

    // Names the shell or a program could misread are only names here.
    for (const std::string name : {"-dash.mp4", "new\nline \"q\".mp4", "README"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(save(video(name, "v")));
        EXPECT_EQ(fileContents(env.videosDir + "/" + name), "v");
    }
    EXPECT_FALSE(save(video("README", "w")));
    EXPECT_EQ(fileContents(env.videosDir + "/README(1)"), "w");
}

// The error code separates the causes: EACCES whenever the folder does not grant access, ENOENT
// for a missing source and EISDIR for a directory given as the source.
TEST_F(PhotoLibraryTest, SavingFailsWithoutAccessOrFile) {
    const std::string clip = video("clip.mp4", "v");
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string path;
        int code;
    };
    const Case cases[] = {
        {"no folder yet (access not determined)", [] {}, clip, EACCES},
        {"an immutable folder", [&] { immutableVideosFolder(); }, clip, EACCES},
        {"a dangling link", [&] { fs::create_symlink(env.root + "/nowhere", env.videosDir); }, clip, EACCES},
        {"the video is gone", [&] { fs::create_directories(env.videosDir); }, source + "/gone.mp4", ENOENT},
        {"a folder instead of a video", [&] { fs::create_directories(env.videosDir); }, source, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetVideosFolder();
        c.prepare();
        const auto failure = save(c.path);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, c.code);
        EXPECT_FALSE(failure->description.empty());
        // A dangling link at the folder path is never followed to create its target.
        EXPECT_FALSE(fs::exists(env.root + "/nowhere"));
        // Where the folder exists, a failed save has left nothing in it.
        if (fs::is_directory(env.videosDir)) {
            EXPECT_TRUE(fs::is_empty(env.videosDir));
        }
    }
}

// A 64 KiB tmpfs mounted over the Videos folder cannot hold a 256 KiB video, so the copy fails
// with ENOSPC and whatever it had written must be gone.
TEST_F(PhotoLibraryTest, AFullDiskLeavesNoPartialCopy) {
    // A small file system of its own as the Videos folder.
    fs::create_directories(env.videosDir);
    // Mounting needs privileges the test may lack, in which case it is skipped; the mount is later
    // detached with MNT_DETACH.
    if (::mount("tmpfs", env.videosDir.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string big = video("big.mp4", std::string(256 * 1024, 'x'));
    const auto failure = save(big);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, ENOSPC);
    EXPECT_TRUE(fs::is_empty(env.videosDir));
    ::umount2(env.videosDir.c_str(), MNT_DETACH);
}
