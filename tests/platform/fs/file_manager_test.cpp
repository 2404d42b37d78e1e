/*
 * Exercises the shared FileManager in a scratch folder under PELLAMO_HOME. It covers existence and
 * folder checks through symlinks, item and file-system attributes, a tree's allocated size,
 * listing, creating and removing. It also checks that copying and moving refuse to replace an
 * existing destination. Failures are read through the optional Error out-parameter's POSIX code.
 * The last test pauses a copy with a fanotify permission watch while the copy opens a source file,
 * plants another entry at the destination meanwhile, and checks that the copy leaves that entry
 * alone and leaves no working item behind.
 */
#include "platform/fs/file_manager.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using platform::Error;
using platform::FileManager;
using platform::FileType;
namespace fs = std::filesystem;

// Each test works in the fm folder. The helpers build paths under it, write files after making
// their parent folders, read whole files, and measure allocated bytes.
class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::string(std::getenv("PELLAMO_HOME")) + "/fm";
        fs::create_directories(root_);
    }
    std::string at(const std::string& name) const { return root_ + "/" + name; }
    void write(const std::string& name, const std::string& content) {
        fs::create_directories(fs::path(at(name)).parent_path());
        std::ofstream(at(name), std::ios::binary) << content;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::uint64_t blocksOf(const std::string& path) {
        struct stat st;
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        // st_blocks counts 512-byte units whatever the file system's block size, so this is the
        // bytes actually allocated.
        return static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    // Every test uses the shared default manager, not a fresh one.
    FileManager& fm = FileManager::defaultManager();
    std::string root_;
};

TEST_F(FileManagerTest, ExistenceFollowsLinksAndTellsFolders) {
    write("file.txt", "x");
    fs::create_directory(at("dir"));
    fs::create_directory_symlink(at("dir"), at("link-to-dir"));
    // The dangling link points at a name that is never created.
    fs::create_symlink(at("gone"), at("dangling"));
    struct Case {
        const char* name;
        bool exists, isDirectory;
    } cases[] = {{"file.txt", true, false},
                 {"dir", true, true},
                 {"link-to-dir", true, true},
                 {"dangling", false, false},
                 {"missing", false, false}};
    for (const auto& c : cases) {
        // The flag is seeded with the opposite of the expected answer, so the check proves the
        // call wrote it. This holds for missing entries too, which must report no folder.
        bool isDirectory = !c.isDirectory;
        EXPECT_EQ(fm.fileExistsAtPath(at(c.name), isDirectory), c.exists) << c.name;
        EXPECT_EQ(isDirectory, c.isDirectory) << c.name;
        EXPECT_EQ(fm.fileExistsAtPath(at(c.name)), c.exists) << c.name;
    }
    // An empty path never exists.
    EXPECT_FALSE(fm.fileExistsAtPath(""));
}

TEST_F(FileManagerTest, ItemAttributes) {
    // Taking off two seconds lets a birth time that was rounded down still pass the lower bound.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    write("a.bin", std::string(12345, 'a'));
    fs::create_symlink(at("a.bin"), at("link"));
    // Move the modification time far back: the creation date must not follow it where the file
    // system keeps a birth time.
    const struct timeval old[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(::utimes(at("a.bin").c_str(), old), 0);

    const auto file = fm.attributesOfItemAtPath(at("a.bin"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, FileType::regular);
    EXPECT_EQ(file->size, 12345);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(file->modificationDate), 978307200);
    // Where no birth time is kept, the creation date falls back to the modification date, which
    // was moved back above.
    if (file->creationDateIsBirthTime) {
        EXPECT_GE(file->creationDate, before);
        EXPECT_LE(file->creationDate, std::chrono::system_clock::now());
    } else {
        EXPECT_EQ(file->creationDate, file->modificationDate);
    }

    const auto link = fm.attributesOfItemAtPath(at("link"));
    ASSERT_TRUE(link);
    // The link itself is described, not its target.
    EXPECT_EQ(link->type, FileType::symbolicLink);
    EXPECT_EQ(fm.attributesOfItemAtPath(root_)->type, FileType::directory);

    Error error;
    EXPECT_FALSE(fm.attributesOfItemAtPath(at("missing"), &error));
    EXPECT_EQ(error.domain, platform::kPOSIXErrorDomain);
    EXPECT_EQ(error.code, ENOENT);
    // The error gets the domain, the errno value and its system text.
    EXPECT_EQ(error.description, "No such file or directory");
}

TEST_F(FileManagerTest, FileSystemAttributes) {
    const auto attributes = fm.attributesOfFileSystemForPath(root_);
    ASSERT_TRUE(attributes);
    EXPECT_GT(attributes->size, 0u);
    EXPECT_LE(attributes->freeSize, attributes->size);
    Error error;
    EXPECT_FALSE(fm.attributesOfFileSystemForPath(at("missing"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, AllocatedSizeCountsEveryRegularFileBelowOnce) {
    write("tree/a.bin", std::string(10000, 'a'));
    write("tree/sub/deeper/b.bin", std::string(70000, 'b'));
    write("outside.bin", std::string(500000, 'o'));
    fs::create_hard_link(at("tree/a.bin"), at("tree/sub/a-again.bin"));
    fs::create_symlink(at("outside.bin"), at("tree/link.bin"));
    fs::create_directory_symlink(root_, at("tree/sub/loop"));
    {  // a sparse file of 100 MB that occupies almost nothing
        std::ofstream sparse(at("tree/sparse.bin"));
    }
    fs::resize_file(at("tree/sparse.bin"), 100'000'000);

    // The sum counts a.bin once, though a hard link reaches it twice. It leaves out the symlinked
    // outside file and anything reached through the loop link back to the root. The sparse file
    // counts by its allocated blocks, not its 100 MB length.
    const std::uint64_t expected =
        blocksOf(at("tree/a.bin")) + blocksOf(at("tree/sub/deeper/b.bin")) + blocksOf(at("tree/sparse.bin"));
    // The two written files hold 80000 bytes of content, so a smaller sum means blocks were not
    // measured.
    ASSERT_GE(expected, 80000u);
    EXPECT_EQ(fm.allocatedSizeOfDirectoryAtPath(at("tree")), expected);

    fs::create_directory(at("empty"));
    EXPECT_EQ(fm.allocatedSizeOfDirectoryAtPath(at("empty")), 0u);

    Error error;
    // A regular file is not a folder, giving ENOTDIR; a missing path gives ENOENT.
    EXPECT_FALSE(fm.allocatedSizeOfDirectoryAtPath(at("outside.bin"), &error));
    EXPECT_EQ(error.code, ENOTDIR);
    EXPECT_FALSE(fm.allocatedSizeOfDirectoryAtPath(at("missing"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, ListsAFolder) {
    write("list/b.txt", "b");
    write("list/a.txt", "a");
    fs::create_directory(at("list/sub"));
    auto names = fm.contentsOfDirectoryAtPath(at("list"));
    ASSERT_TRUE(names);
    // Sorting first keeps the check free of listing order. The expected list has no . or ..
    // entries.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "b.txt", "sub"}));

    Error error;
    EXPECT_FALSE(fm.contentsOfDirectoryAtPath(at("missing"), &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(fm.contentsOfDirectoryAtPath(at("list/a.txt"), &error));
    EXPECT_EQ(error.code, ENOTDIR);
}

TEST_F(FileManagerTest, CreatesAndRemoves) {
    Error error;
    // Without intermediate folders, a missing parent fails with ENOENT.
    EXPECT_FALSE(fm.createDirectoryAtPath(at("x/y/z"), false, &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_TRUE(fm.createDirectoryAtPath(at("x/y/z"), true));
    // With intermediates an existing folder counts as success; without them the same call fails
    // with EEXIST.
    EXPECT_TRUE(fm.createDirectoryAtPath(at("x/y/z"), true));  // already there
    EXPECT_FALSE(fm.createDirectoryAtPath(at("x/y/z"), false, &error));
    EXPECT_EQ(error.code, EEXIST);
    write("x/file", "f");
    // A regular file in the way fails even when intermediates are allowed.
    EXPECT_FALSE(fm.createDirectoryAtPath(at("x/file"), true, &error));

    write("x/y/z/deep.txt", "d");
    // Removal is recursive: the folder goes with everything nested in it.
    EXPECT_TRUE(fm.removeItemAtPath(at("x")));
    EXPECT_FALSE(fs::exists(at("x")));
    EXPECT_FALSE(fm.removeItemAtPath(at("x"), &error));
    EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, CopyAndMoveNeverReplaceWhatIsThere) {
    write("src/inner/file.txt", "content");
    write("taken/keep.txt", "keep");
    Error error;

    EXPECT_TRUE(fm.copyItemAtPath(at("src"), at("copy")));
    EXPECT_EQ(read(at("copy/inner/file.txt")), "content");
    EXPECT_EQ(read(at("src/inner/file.txt")), "content");
    // An existing destination, even a folder, is refused with EEXIST and not merged into.
    EXPECT_FALSE(fm.copyItemAtPath(at("src"), at("taken"), &error));
    EXPECT_EQ(error.code, EEXIST);
    EXPECT_FALSE(fm.copyItemAtPath(at("missing"), at("other"), &error));
    EXPECT_EQ(error.code, ENOENT);

    // A refused move leaves both the destination's contents and the source in place.
    EXPECT_FALSE(fm.moveItemAtPath(at("src"), at("taken"), &error));
    EXPECT_EQ(error.code, EEXIST);
    EXPECT_EQ(read(at("taken/keep.txt")), "keep");
    EXPECT_TRUE(fs::exists(at("src/inner/file.txt")));

    EXPECT_TRUE(fm.moveItemAtPath(at("src"), at("moved")));
    EXPECT_FALSE(fs::exists(at("src")));
    EXPECT_EQ(read(at("moved/inner/file.txt")), "content");
}

TEST_F(FileManagerTest, MovesAcrossFileSystems) {
    struct stat home, shm;
    // /dev/shm must sit on a different device than the scratch folder, so the move cannot stay
    // within one file system.
    if (::stat(root_.c_str(), &home) != 0 || ::stat("/dev/shm", &shm) != 0 || home.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    // The process id keeps parallel runs from sharing a destination.
    const std::string there = "/dev/shm/pellamo-move-" + std::to_string(::getpid());
    write("across/inner.txt", "across");
    ASSERT_TRUE(fm.moveItemAtPath(at("across"), there));
    EXPECT_EQ(read(there + "/inner.txt"), "across");
    EXPECT_FALSE(fs::exists(at("across")));
    // Removed here because it lies outside the fixture's folder.
    fs::remove_all(there);
}

// Holds every open of one file until the test has done something meanwhile,
// then lets the open go on or refuses it (a fanotify permission watch).
class OpenGate {
public:
    // When fanotify_init or fanotify_mark fails, ok() is false and no thread starts, so the caller
    // can skip the test.
    OpenGate(const std::string& path, std::function<void()> meanwhile, bool allow)
        : meanwhile_(std::move(meanwhile)), allow_(allow) {
        // Permission events such as FAN_OPEN_PERM need a content-class group. Event descriptors
        // open read-only and close on exec.
        fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        if (fd_ < 0) return;
        if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set and the thread joined before the descriptor closes, so serve never polls a
    // closed one. serve sees stop_ within one 50 ms poll.
    ~OpenGate() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // True once the first open was caught and meanwhile ran for it.
    bool held() const { return held_; }

private:
    void serve() {
        // The alignment lets the buffer be read as fanotify event records.
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short poll timeout bounds how long serve takes to notice stop_.
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            // One read may return several events. FAN_EVENT_OK and FAN_EVENT_NEXT walk them within
            // the n bytes read.
            for (ssize_t left = n; left > 0 && FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                // Only the first open runs meanwhile and can be denied; every later open is
                // allowed.
                const bool first = !held_;
                if (first) {
                    held_ = true;
                    // The opener stays blocked in open until a response is written, so meanwhile
                    // runs while the copy waits at that point.
                    meanwhile_();
                }
                // Every event is answered, since an unanswered permission event leaves the opener
                // blocked. The event's own descriptor is closed afterwards.
                fanotify_response response{event->fd, static_cast<__u32>(first && !allow_ ? FAN_DENY : FAN_ALLOW)};
                (void)::write(fd_, &response, sizeof response);
                ::close(event->fd);
            }
        }
    }
    std::function<void()> meanwhile_;
    bool allow_;
    int fd_ = -1;
    // Written by the destructor and read by the serve thread.
    std::atomic<bool> stop_{false};
    // Set by the serve thread and read by the test after the copy returns.
    std::atomic<bool> held_{false};
    std::thread thread_;
};

// Somebody else's entry that appears at the destination while a copy runs is
// never replaced or removed, whether the copy then succeeds or fails.
TEST_F(FileManagerTest, ACopyNeverRemovesWhatAppearedAtItsDestination) {
    // One scenario: the item copied, the file whose open is paused, and whether that open is then
    // allowed.
    struct Case {
        const char* what;
        const char* source;  // what is copied
        const char* held;    // the file whose opening is held
        bool copyReadsFine;  // the held open goes on (else the copy fails there)
    };
    const Case cases[] = {
        {"a file, the copy fails", "one.bin", "one.bin", false},
        {"a file, the copy succeeds", "two.bin", "two.bin", true},
        {"a folder, the copy fails", "tree", "tree/inner.bin", false},
        {"a folder, the copy succeeds", "tree2", "tree2/inner.bin", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.held, "ours");
        const std::string destination = at(std::string("dest-") + c.source);
        // A finished download moving in: the file itself, or a file in the folder.
        const bool isFile = std::string(c.source) == c.held;
        // Runs on the gate's thread while the copy waits in open, so the destination entry appears
        // after the copy has started.
        std::function<void()> arrive = [&] {
            if (isFile) {
                std::ofstream(destination) << "theirs";
                return;
            }
            fs::create_directories(destination);
            std::ofstream(destination + "/theirs.txt") << "theirs";
        };
        // With allow false the copy's first open of the held file is denied, so it fails partway.
        // With true the copy reads on and meets the planted entry.
        OpenGate gate(at(c.held), arrive, c.copyReadsFine);
        if (!gate.ok()) GTEST_SKIP() << "fanotify permission events are not available";
        Error error;
        // The copy fails either way: at the denied open, or because the destination now exists.
        EXPECT_FALSE(fm.copyItemAtPath(at(c.source), destination, &error));
        EXPECT_TRUE(gate.held());
        EXPECT_EQ(read(isFile ? destination : destination + "/theirs.txt"), "theirs");
        // Only when the read went through is the failure known to be the destination clash. A
        // denied open reports a code of its own.
        if (c.copyReadsFine) {
            EXPECT_EQ(error.code, EEXIST);
        }
        // Nothing of the copy is left beside it.
        for (const auto& e : fs::directory_iterator(root_))
            EXPECT_EQ(e.path().filename().string().rfind(".pellamo-copy-", 0), std::string::npos) << e.path();
    }
}

}  // namespace
