// A background session's tasks and events across the end of a process: a
// helper process is killed with SIGKILL mid-transfer, or ends inside the
// finished-downloading event; a new session with the same identifier in this
// process takes over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/dispatch/dispatch.h"
#include "platform/net/recording_delegate.h"
#include "platform/net/session_store.h"
#include "support/http_server.h"

namespace {

using namespace nettest;

constexpr char kIdentifier[] = "com.Pellamo.Test.Restart";

class RestartTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the helper with a download of `path`; returns once it has begun.
    void startHelper(const std::string& mode, const std::string& path, const std::string& description) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            const std::string url = server.url(path);
            execl(PELLAMO_NET_HELPER, PELLAMO_NET_HELPER, kIdentifier, mode.c_str(), url.c_str(), description.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char line[32] = {};
        FILE* f = fdopen(out[0], "r");
        ASSERT_TRUE(f && std::fgets(line, sizeof line, f));
        std::fclose(f);
        ASSERT_STREQ(line, "started\n");
    }
    int waitHelper() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    std::shared_ptr<URLSession> openSession() {
        return URLSession::sessionWithConfiguration(
            URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(kIdentifier), delegate);
    }
    std::vector<std::shared_ptr<URLSessionDownloadTask>> pendingTasks(URLSession& session) {
        platform::dispatch::Semaphore done;
        std::vector<std::shared_ptr<URLSessionDownloadTask>> out;
        session.getTasksWithCompletionHandler([&](auto, auto, auto downloads) {
            out = downloads;
            done.signal();
        });
        EXPECT_TRUE(done.wait(std::chrono::seconds(10)));
        return out;
    }

    testsupport::HttpServer server;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    int pid_ = -1;
};

TEST_F(RestartTest, KilledMidTransferANewProcessFinishesTheFileByteExact) {
    constexpr std::int64_t size = 4 << 20;
    server.set("k", "size=" + std::to_string(size) + "&rate=2000000");
    startHelper("wait", "/file/k", "k.bin,link,");
    for (int i = 0; i < 400 && server.bytesSent("/file/k") < 1000000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_GE(server.bytesSent("/file/k"), 1000000);
    kill(pid_, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(waitHelper()));
    EXPECT_FALSE(URLSession::hasPendingEventsForBackgroundSession(kIdentifier));

    server.set("k", "rate=0");
    auto session = openSession();
    ASSERT_TRUE(session);
    auto tasks = pendingTasks(*session);
    ASSERT_EQ(tasks.size(), 1u);
    auto task = tasks[0];
    EXPECT_EQ(task->taskDescription(), "k.bin,link,");
    EXPECT_EQ(task->state(), TaskState::running) << "a running task goes on by itself";
    const auto had = task->countOfBytesReceived();
    EXPECT_GT(had, 0);
    auto done = delegate->waitCompletion(task->taskIdentifier());
    ASSERT_TRUE(done);
    ASSERT_FALSE(done->error) << done->error->description;
    std::lock_guard lock(delegate->m);
    EXPECT_EQ(delegate->finished[task->taskIdentifier()], testsupport::patternSha256(1, size));
    EXPECT_EQ(server.requestHeader("/file/k", 1, "Range"), "bytes=" + std::to_string(had) + "-");
    EXPECT_EQ(delegate->backgroundEventsDone, 0);
}

TEST_F(RestartTest, EventsNotDeliveredBeforeTheProcessEndedComeWithTheNextSession) {
    constexpr std::int64_t size = 300000;
    startHelper("exit-on-finish", "/file/e?size=" + std::to_string(size), "e.bin,link,");
    const int status = waitHelper();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_TRUE(URLSession::hasPendingEventsForBackgroundSession(kIdentifier));

    auto session = openSession();
    ASSERT_TRUE(session);
    auto tasks = pendingTasks(*session);
    ASSERT_EQ(tasks.size(), 1u) << "the finished task is listed until its events are delivered";
    EXPECT_EQ(tasks[0]->taskDescription(), "e.bin,link,");
    EXPECT_EQ(tasks[0]->state(), TaskState::completed);
    // The creator builds its records from the list before the main queue turns
    // again: nothing is delivered before that.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(delegate->completionsOf(tasks[0]->taskIdentifier()).empty());
    ASSERT_TRUE(platform::dispatch::runMainUntil(
        [&] {
            std::lock_guard lock(delegate->m);
            return delegate->backgroundEventsDone == 1;
        },
        std::chrono::seconds(10)));
    auto done = delegate->completionsOf(tasks[0]->taskIdentifier());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].error);
    {
        std::lock_guard lock(delegate->m);
        EXPECT_EQ(delegate->finished[tasks[0]->taskIdentifier()], testsupport::patternSha256(1, size));
    }
    session.reset();
    EXPECT_FALSE(URLSession::hasPendingEventsForBackgroundSession(kIdentifier));
    EXPECT_TRUE(platform::net::SessionStore::peek(kIdentifier).empty());
}

}  // namespace

namespace {

std::string storedEntry(std::uint64_t id, const std::string& description, bool finished = false) {
    platform::net::StoredTask t;
    t.id = id;
    t.description = description;
    t.request = URLRequest(*platform::URL::fromString("http://127.0.0.1:1/" + std::to_string(id)));
    t.finished = finished;
    return platform::net::SessionStore::encode(t);
}

std::map<std::uint64_t, std::string> descriptionsIn(const std::string& identifier) {
    std::map<std::uint64_t, std::string> out;
    for (const auto& t : platform::net::SessionStore::peek(identifier)) out[t.id] = t.description;
    return out;
}

std::vector<std::string> journalsIn(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind("journal-", 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

// The store records each change as a line of its journal and folds the
// journal into the manifest now and then; what a reader sees is always the
// latest whole record of each task, also after a kill cut the last line short
// or came while the manifest was being replaced.
TEST(SessionStoreJournal, ChangesAreAppendedFoldedAndReadBackWhole) {
    const std::string id = "com.Pellamo.Test.Journal";
    const std::string folder = platform::net::SessionStore::folderFor(id);
    {
        auto store = platform::net::SessionStore::open(id);
        ASSERT_TRUE(store);
        std::map<std::uint64_t, std::string> all{{1, storedEntry(1, "a")}, {2, storedEntry(2, "b")}};
        ASSERT_TRUE(store->save(all, {all[1], all[2]}, {}));
        all[2] = storedEntry(2, "b2");
        all[3] = storedEntry(3, "c", true);
        ASSERT_TRUE(store->save(all, {all[2], all[3]}, {}));
        all.erase(1);
        ASSERT_TRUE(store->save(all, {}, {1}));
        EXPECT_EQ(descriptionsIn(id), (std::map<std::uint64_t, std::string>{{2, "b2"}, {3, "c"}}));
        EXPECT_EQ(journalsIn(folder).size(), 1u);

        // Many changes: the journal is folded, and only the new one is left.
        const auto before = journalsIn(folder);
        for (int i = 0; i < 400; ++i) {
            all[2] = storedEntry(2, "b" + std::to_string(i));
            ASSERT_TRUE(store->save(all, {all[2]}, {}));
        }
        EXPECT_NE(journalsIn(folder), before);
        EXPECT_EQ(journalsIn(folder).size(), 1u);
        EXPECT_EQ(descriptionsIn(id), (std::map<std::uint64_t, std::string>{{2, "b399"}, {3, "c"}}));

        // A kill in the middle of an append leaves a line cut short: it is no change.
        const std::string journal = folder + "/" + journalsIn(folder).front();
        std::ofstream(journal, std::ios::app) << storedEntry(2, "torn").substr(0, 40);
        EXPECT_EQ(descriptionsIn(id), (std::map<std::uint64_t, std::string>{{2, "b399"}, {3, "c"}}));
        EXPECT_TRUE(platform::net::URLSession::hasPendingEventsForBackgroundSession(id));  // task 3 is finished
    }
    // A journal the manifest does not name (a kill while the manifest was
    // replaced) is neither read nor kept; the next session starts clean.
    std::ofstream(folder + "/journal-999") << "{\"removed\":\"2\"}\n";
    EXPECT_EQ(descriptionsIn(id).count(2), 1u);
    auto store = platform::net::SessionStore::open(id);
    ASSERT_TRUE(store);
    EXPECT_FALSE(std::filesystem::exists(folder + "/journal-999"));
    std::map<std::uint64_t, std::string> all;
    for (const auto& t : store->load()) all[t.id] = platform::net::SessionStore::encode(t);
    ASSERT_TRUE(store->save(all, {}, {}));
    all.erase(2);
    ASSERT_TRUE(store->save(all, {}, {2}));
    all.erase(3);
    ASSERT_TRUE(store->save(all, {}, {3}));
    EXPECT_TRUE(platform::net::SessionStore::peek(id).empty());
    EXPECT_FALSE(platform::net::URLSession::hasPendingEventsForBackgroundSession(id));
}
