// The download manager over the real background session and a local HTTP
// server: the whole road of a download, pause and resume, a broken link, and
// a restart after the process was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "downloads/engine/download_manager.h"
#include "downloads/engine/recording_delegate.h"
#include "foundation/kt_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/session_store.h"
#include "support/http_server.h"

using platform::dispatch::runMainUntil;
using namespace std::chrono_literals;

namespace {

// Session identifier shared by makeManager, storedFiles and the restart helper, so a manager made
// after the helper was killed opens the same session and its store.
constexpr char kIdentifier[] = "com.Pellamo.DownloadManager.BackgroundSession";

// Whole-line match: a recorded call that merely begins with or contains the text does not count,
// so tests needing a looser match write their own.
bool contains(const std::vector<std::string>& calls, const std::string& line) {
    return std::find(calls.begin(), calls.end(), line) != calls.end();
}

class DownloadManagerTest : public testing::Test {
protected:
    void SetUp() override {
        platform::net::URLSession::setFactory({});
        // A new RecordingDelegate for each test means its call list holds only this test's
        // reports; the manager itself is made later, by makeManager.
        delegate = std::make_shared<RecordingDelegate>();
    }
    // The manager is made on demand rather than in SetUp, so a test can configure the server first
    // or, after a killed helper, make the manager that restores from the session. The ASSERT_TRUE
    // inside this void helper returns only from makeManager, so the calling test carries on with
    // the manager it got.
    void makeManager() {
        manager = DownloadManager::create(kIdentifier, delegate);
        ASSERT_TRUE(manager->sessionManager()) << "the background session could not be made";
    }
    // Runs the main queue until the exact line is among the recorded calls; false means the
    // timeout passed, which callers wrap in ASSERT_TRUE.
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout = 20s) {
        return runMainUntil([&] { return contains(delegate->calls(), line); }, timeout);
    }
    // The place a finished download is expected: the base file path with the record's file name
    // appended.
    std::string documents(const std::string& name) { return KTUtility::baseFilePath() + "/" + name; }
    // The data files in the background session's store.
    static std::set<std::string> storedFiles() {
        std::set<std::string> files;
        // With an error_code, a missing store folder yields no entries instead of throwing, so an
        // empty set comes back; only .part files are collected.
        std::error_code ec;
        for (const auto& e :
             std::filesystem::recursive_directory_iterator(platform::net::SessionStore::folderFor(kIdentifier), ec))
            if (e.path().extension() == ".part") files.insert(e.path().string());
        return files;
    }

    // Each test gets its own local server; its set() calls change how a path answers between the
    // steps of a test, and it counts the requests made for each path.
    testsupport::HttpServer server;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<DownloadManager> manager;
};

}  // namespace

TEST_F(DownloadManagerTest, ALinkIsCheckedDownloadedAndDelivered) {
    // 3 << 20 is 3,145,728 bytes; the same size and seed go to patternSha256 below, so the file on
    // disk must match the served pattern byte for byte.
    constexpr std::int64_t size = 3 << 20;
    makeManager();
    // The name holds a space and a comma, which must survive the manager's comma-separated task
    // description to appear whole in the finish report.
    manager->addDownloadTask("a b,c.bin", server.url("/file/a.bin?size=" + std::to_string(size) + "&seed=3"));
    ASSERT_TRUE(waitFor("finished 0 a b,c.bin"));
    const auto calls = delegate->calls();
    // The first report is the link check, made before any data is transferred.
    EXPECT_EQ(calls.front(), "started 0 validating");
    EXPECT_TRUE(contains(calls, "progress 0 downloading"));
    // A finished download leaves the list.
    EXPECT_TRUE(manager->downloadingArray().empty());
    // The path the downloads list announces when a download has finished.
    EXPECT_EQ(testsupport::sha256OfFile(documents("a b,c.bin")), testsupport::patternSha256(3, size));
    // The check asked for the headers once; the file was sent once more, whole.
    EXPECT_EQ(server.requestCount("/file/a.bin"), 2);
}

TEST_F(DownloadManagerTest, TwoDownloadsOfOneLinkBothFinish) {
    constexpr std::int64_t size = 1 << 20;
    const std::string link = server.url("/file/same.bin?size=" + std::to_string(size) + "&seed=4");
    makeManager();
    // Both checks are in flight at once, for equal requests.
    manager->addDownloadTask("one.bin", link);
    // The same link twice: each download gets its own check and transfer, and each file must end
    // up whole.
    manager->addDownloadTask("two.bin", link);
    // Matches any "finished <index> <name>" line by prefix and suffix, because the index each
    // download finishes under may shift once the other has finished and left the list.
    auto finished = [&](const std::string& name) {
        for (const auto& line : delegate->calls())
            if (line.rfind("finished ", 0) == 0 && line.size() > name.size() &&
                line.compare(line.size() - name.size(), name.size(), name) == 0)
                return true;
        return false;
    };
    // On timeout the whole call list is printed to show how far each download got.
    ASSERT_TRUE(runMainUntil([&] { return finished("one.bin") && finished("two.bin"); }, 20s))
        << ::testing::PrintToString(delegate->calls());
    EXPECT_TRUE(manager->downloadingArray().empty());
    for (const char* name : {"one.bin", "two.bin"})
        EXPECT_EQ(testsupport::sha256OfFile(documents(name)), testsupport::patternSha256(4, size)) << name;
}

TEST_F(DownloadManagerTest, PauseAndResumeContinueTheSameFile) {
    constexpr std::int64_t size = 4 << 20;
    // The rate setting slows the served file so the transfer is still running when the pause
    // comes.
    server.set("slow.bin", "size=" + std::to_string(size) + "&seed=5&rate=1000000");
    makeManager();
    manager->addDownloadTask("slow.bin", server.url("/file/slow.bin"));
    ASSERT_TRUE(waitFor("progress 0 downloading"));
    manager->pauseDownloadTaskAtIndex(0);
    auto model = manager->downloadingArray()[0];
    EXPECT_EQ(model->status, TaskStatus::paused);
    // A predicate that is always false just runs the main queue for 300 ms, letting reports
    // already under way arrive before progress is sampled.
    runMainUntil([] { return false; }, 300ms);
    const auto progressAtPause = model->progress;
    // Cleared so the resume's reports are the first ones recorded, which calls.front() checks
    // below.
    delegate->clear();
    runMainUntil([] { return false; }, 500ms);
    EXPECT_EQ(model->progress, progressAtPause) << "no data after a pause";
    // A value below 1 shows the pause came before the file was complete, so the resume has
    // something left to continue.
    EXPECT_LT(progressAtPause, 1.0f);

    server.set("slow.bin", "rate=0");
    manager->resumeDownloadTaskAtIndex(0);
    ASSERT_TRUE(waitFor("finished 0 slow.bin"));
    const auto calls = delegate->calls();
    // A resume checks the link again before the transfer goes on, hence validating first and then
    // downloading.
    EXPECT_EQ(calls.front(), "resumed 0 validating");
    EXPECT_TRUE(contains(calls, "resumed 0 downloading"));
    EXPECT_EQ(testsupport::sha256OfFile(documents("slow.bin")), testsupport::patternSha256(5, size));
}

TEST_F(DownloadManagerTest, ResumeDataOutlivesRepeatedBrokenLinkAnswers) {
    constexpr std::int64_t size = 4 << 20;
    const std::string path = "/file/flaky.bin";
    server.set("flaky.bin", "size=" + std::to_string(size) + "&seed=7&rate=1000000");
    makeManager();
    manager->addDownloadTask("flaky.bin", server.url(path));
    ASSERT_TRUE(waitFor("progress 0 downloading"));
    manager->pauseDownloadTaskAtIndex(0);
    auto model = manager->downloadingArray()[0];

    server.set("flaky.bin", "status=404");
    // Two failed retries in a row: the resume data must still be there after the second 404, not
    // only after the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        delegate->clear();
        manager->retryDownloadTaskAtIndex(0);
        ASSERT_TRUE(waitFor("invalidLink 0")) << attempt;
        EXPECT_EQ(model->status, TaskStatus::linkExpired);
        // Inside the loop, ASSERT ends the test at the first attempt that lost the data; the
        // streamed text names that attempt.
        ASSERT_TRUE(model->resumeData) << "attempt " << attempt;
        EXPECT_FALSE(model->resumeData->empty());
    }

    // The link works again, so the next retry can use the data kept through both failures.
    server.set("flaky.bin", "status=200&rate=0");
    delegate->clear();
    manager->retryDownloadTaskAtIndex(0);
    ASSERT_TRUE(waitFor("finished 0 flaky.bin"));
    // The transfer, the last request of the path, asked only for the rest.
    const int requests = server.requestCount(path);
    // requests - 1 is the zero-based index of the last request made for this path.
    const std::string range = server.requestHeader(path, requests - 1, "Range");
    EXPECT_EQ(range.rfind("bytes=", 0), 0u) << range;
    // A range that starts past 0 shows the kept partial data was used rather than a download from
    // scratch.
    EXPECT_NE(range, "bytes=0-");
    EXPECT_EQ(testsupport::sha256OfFile(documents("flaky.bin")), testsupport::patternSha256(7, size));
}

TEST_F(DownloadManagerTest, ABrokenLinkExpires) {
    makeManager();
    // A link that answers 404 to the check itself: the record stays in the list, marked
    // linkExpired.
    manager->addDownloadTask("gone.pdf", server.url("/status/404"));
    ASSERT_TRUE(waitFor("invalidLink 0"));
    EXPECT_EQ(manager->downloadingArray()[0]->status, TaskStatus::linkExpired);
    // No file reaches the documents folder for an expired link.
    EXPECT_FALSE(std::filesystem::exists(documents("gone.pdf")));
}

TEST_F(DownloadManagerTest, DeletingAnExpiredDownloadRemovesItsPartialData) {
    constexpr std::int64_t size = 4 << 20;
    server.set("expiring.bin", "size=" + std::to_string(size) + "&seed=11&rate=1000000");
    makeManager();
    // The comparison at the end is against this snapshot, not against an empty store.
    const auto before = storedFiles();  // (other tests of this process leave theirs)
    manager->addDownloadTask("expiring.bin", server.url("/file/expiring.bin"));
    ASSERT_TRUE(waitFor("progress 0 downloading"));
    manager->pauseDownloadTaskAtIndex(0);
    auto model = manager->downloadingArray()[0];
    // The check and the transfer were answered; from the third request on the link is gone.
    EXPECT_EQ(server.requestCount("/file/expiring.bin"), 2);
    // The link breaks while the download is paused, so the resume's check fails and the download
    // parks as linkExpired with its resume data.
    server.set("expiring.bin", "status=404");
    delegate->clear();
    manager->resumeDownloadTaskAtIndex(0);
    ASSERT_TRUE(waitFor("invalidLink 0"));
    ASSERT_EQ(model->status, TaskStatus::linkExpired);
    ASSERT_TRUE(model->resumeData);
    // The resume data names the partial file in the store; it must exist and be non-empty before
    // the cancel.
    const auto parked = platform::net::decodeResumeData(*model->resumeData);
    ASSERT_TRUE(parked);
    ASSERT_TRUE(std::filesystem::exists(parked->partialPath));
    EXPECT_GT(std::filesystem::file_size(parked->partialPath), 0u);

    manager->cancelTaskAtIndex(0);
    // Gives the main queue 200 ms to finish the cancel's cleanup before the store is inspected.
    runMainUntil([] { return false; }, 200ms);
    EXPECT_TRUE(manager->downloadingArray().empty());
    EXPECT_FALSE(std::filesystem::exists(parked->partialPath)) << "the partial data stayed in the store";
    // Nothing else of this download is left in the session's store either.
    EXPECT_EQ(storedFiles(), before);
}

TEST_F(DownloadManagerTest, ADownloadSurvivesAKilledProcess) {
    constexpr std::int64_t size = 6 << 20;
    server.set("big.bin", "size=" + std::to_string(size) + "&seed=9&rate=1000000");
    // A pipe for the helper's standard output, read to learn when its download has started.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The child points its stdout at the pipe and becomes the helper, given the session
    // identifier, file name and link; _exit(127) runs only if execl fails.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(PELLAMO_RESTART_HELPER, PELLAMO_RESTART_HELPER, kIdentifier, "big.bin",
                server.url("/file/big.bin").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end was closed just above, so fgets reads end of file if the helper exits
    // without printing the marker, and the loop cannot hang.
    FILE* helper = ::fdopen(out[0], "r");
    // The helper's console carries the engine's diagnostic lines too.
    char line[4096] = {};
    // Lines are read until one is exactly "STARTED\n"; the engine's other output is skipped.
    bool started = false;
    while (!started && std::fgets(line, sizeof line, helper)) started = std::string(line) == "STARTED\n";
    ::kill(pid, SIGKILL);
    // After SIGKILL the child is reaped with waitpid, and the ASSERT comes only after that, so a
    // failed start never leaves the helper running.
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(helper);
    ASSERT_TRUE(started) << "the helper did not start its download";

    server.set("big.bin", "rate=0");
    // The new manager uses the same session identifier, so it restores the helper's record from
    // that session.
    makeManager();
    // (Run in one process with the other tests, the session also holds their leftovers.)
    const auto& array = manager->downloadingArray();
    // The record is searched for by name rather than taken at index 0, because other tests'
    // leftovers may sit in the same list.
    const auto it = std::find_if(array.begin(), array.end(), [](const auto& m) { return m->fileName == "big.bin"; });
    ASSERT_NE(it, array.end());
    auto model = *it;
    // The record's position, used to build the expected finish line below.
    const auto index = it - array.begin();
    EXPECT_EQ(model->fileURL, server.url("/file/big.bin"));
    EXPECT_TRUE(delegate->calls().empty()) << "a restore sends no report";
    // A transfer that was running goes on by itself; one the session stopped waits for a resume.
    if (model->status != TaskStatus::downloading) manager->resumeDownloadTaskAtIndex(index);
    // 30 s, longer than the default, for the 6 << 20 byte file.
    ASSERT_TRUE(waitFor("finished " + std::to_string(index) + " big.bin", 30s))
        << ::testing::PrintToString(delegate->calls());
    EXPECT_EQ(testsupport::sha256OfFile(documents("big.bin")), testsupport::patternSha256(9, size));
}
