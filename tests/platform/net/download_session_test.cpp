// The background download session against the tests' HTTP server: byte-exact
// files, pause and resume, resume data, ranges refused or answered for a
// changed file, dropped connections, error statuses, a full disk, and the
// store that carries tasks and undelivered events over a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/core/home.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/recording_delegate.h"
#include "platform/net/session_store.h"
#include "support/http_server.h"

namespace {

using namespace nettest;
using platform::URL;
namespace fs = std::filesystem;

constexpr char kIdentifier[] = "com.Pellamo.Test.BackgroundSession";
constexpr char kLastModified[] = "Mon, 01 Jan 2024 00:00:00 GMT";  // the server's default
constexpr char kLastModified2[] = "Tue, 02 Jan 2024 00:00:00 GMT";

// A value for the server's query string.
std::string q(const std::string& text) { return platform::percentEncode(text, platform::CharacterSet("-._~")); }

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    return out;
}

class DownloadSessionTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override { session.reset(); }

    void open() {
        session = URLSession::sessionWithConfiguration(
            URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(kIdentifier), delegate);
        ASSERT_TRUE(session);
    }
    // A clean exit: the session goes, its store stays.
    void reopen() {
        session.reset();
        delegate = std::make_shared<RecordingDelegate>();
        open();
    }

    URLRequest request(const std::string& path) { return URLRequest(*URL::fromString(server.url(path))); }
    std::shared_ptr<URLSessionDownloadTask> start(const std::string& path, const std::string& description = "") {
        auto task = session->downloadTaskWithRequest(request(path));
        task->setTaskDescription(description);
        task->resume();
        return task;
    }
    // Waits until the task has written at least n bytes of its file.
    void waitReceived(const std::shared_ptr<URLSessionDownloadTask>& task, std::int64_t n) {
        for (int i = 0; i < 800 && task->countOfBytesReceived() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(task->countOfBytesReceived(), n);
    }
    // Cancels the task asking for resume data, and waits for what it hands back.
    std::optional<platform::Bytes> cancelForResumeData(const std::shared_ptr<URLSessionDownloadTask>& task) {
        std::optional<platform::Bytes> resumeData;
        platform::dispatch::Semaphore handed;
        task->cancelByProducingResumeData([&](std::optional<platform::Bytes> data) {
            resumeData = data;
            handed.signal();
        });
        EXPECT_TRUE(handed.wait(std::chrono::seconds(10)));
        return resumeData;
    }
    // Where a task of the session keeps its partial data.
    static std::string partialFile(const std::shared_ptr<URLSessionDownloadTask>& task) {
        return platform::net::SessionStore::folderFor(kIdentifier) + "/tasks/" +
               std::to_string(task->taskIdentifier()) + ".part";
    }
    // Also waits until what was asked of the session before has been done.
    std::vector<std::shared_ptr<URLSessionDownloadTask>> pendingTasks() {
        platform::dispatch::Semaphore done;
        std::vector<std::shared_ptr<URLSessionDownloadTask>> out;
        session->getTasksWithCompletionHandler([&](auto, auto, auto downloads) {
            out = downloads;
            done.signal();
        });
        EXPECT_TRUE(done.wait(std::chrono::seconds(10)));
        return out;
    }
    std::string finishedSha(std::uint64_t id) {
        std::lock_guard lock(delegate->m);
        return delegate->finished.count(id) ? delegate->finished[id] : "";
    }
    // The session's folder keeps nothing of tasks that have ended (the store is
    // written right after the completion event returns).
    void expectStoreEmpty() {
        const std::string folder = platform::net::SessionStore::folderFor(kIdentifier);
        for (int i = 0; i < 100 && !platform::net::SessionStore::peek(kIdentifier).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(platform::net::SessionStore::peek(kIdentifier).empty());
        EXPECT_TRUE(filesIn(folder + "/tasks").empty());
    }
    // Finishes the transfer and checks the file against the server's pattern.
    void expectFile(const std::shared_ptr<URLSessionDownloadTask>& task, int seed, std::int64_t size) {
        auto done = delegate->waitCompletion(task->taskIdentifier());
        ASSERT_TRUE(done);
        ASSERT_FALSE(done->error) << done->error->description;
        EXPECT_EQ(finishedSha(task->taskIdentifier()), testsupport::patternSha256(seed, size));
        EXPECT_EQ(task->countOfBytesReceived(), size);
        EXPECT_EQ(task->state(), TaskState::completed);
    }

    testsupport::HttpServer server;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<URLSession> session;
};

TEST_F(DownloadSessionTest, DownloadsByteExactWithHeadersAsGivenAndThrottledProgress) {
    constexpr std::int64_t size = 3 << 20;
    server.set("plain", "size=" + std::to_string(size) + "&rate=4000000");
    auto r = request("/redirect?to=/file/plain");
    r.setValue("Pellamo-Test/2.0", "User-Agent");
    auto task = session->downloadTaskWithRequest(r);
    EXPECT_EQ(task->state(), TaskState::suspended) << "created, not started";
    EXPECT_EQ(task->countOfBytesExpectedToReceive(), -1);
    task->setTaskDescription("a.bin,http://x/a.bin,");
    task->resume();
    EXPECT_EQ(task->state(), TaskState::running);
    expectFile(task, 1, size);
    EXPECT_EQ(task->countOfBytesExpectedToReceive(), size);
    EXPECT_EQ(task->originalRequest(), r);
    EXPECT_EQ(server.requestHeader("/file/plain", 0, "User-Agent"), "Pellamo-Test/2.0");
    {
        std::lock_guard lock(delegate->m);
        const auto& writes = delegate->writes[task->taskIdentifier()];
        ASSERT_FALSE(writes.empty());
        EXPECT_LE(writes.size(), 12u) << "a few events per second";
        std::int64_t sum = 0;
        for (const auto& w : writes) sum += w.written;
        EXPECT_EQ(sum, size);
        EXPECT_EQ(writes.back().total, size);
        EXPECT_EQ(writes.back().expected, size);
        EXPECT_EQ(delegate->threads.size(), 1u);
    }
    expectStoreEmpty();
}

// Many transfers at once spread over the session's threads: every file still
// comes out byte-exact, and every task's events come on the one delegate
// thread in their order (data written with running totals, then the file,
// then one completion), also for transfers paused, resumed or cancelled
// while the others run.
TEST_F(DownloadSessionTest, ManyDownloadsAtOnceFinishByteExactWithEventsInOrder) {
    enum class Then { finish, pauseAndResume, cancel };
    const std::vector<Then> cases = {Then::finish, Then::pauseAndResume, Then::finish, Then::cancel,
                                     Then::finish, Then::pauseAndResume, Then::finish, Then::cancel,
                                     Then::finish, Then::finish,         Then::finish, Then::finish};
    std::vector<std::shared_ptr<URLSessionDownloadTask>> tasks;
    std::vector<std::int64_t> sizes;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "many" + std::to_string(i);
        sizes.push_back((1 << 20) + static_cast<std::int64_t>(i) * 77777);
        // Those to be stopped go slowly enough to be caught in the middle.
        const char* rate = cases[i] == Then::finish ? "2500000" : "100000";
        server.set(name, "size=" + std::to_string(sizes[i]) + "&seed=" + std::to_string(i + 2) + "&rate=" + rate);
        tasks.push_back(start("/file/" + name));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i] == Then::finish) continue;
        waitReceived(tasks[i], 200000);
        if (cases[i] == Then::cancel) {
            tasks[i]->cancel();
        } else {
            tasks[i]->suspend();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            server.set("many" + std::to_string(i), "rate=2500000");
            tasks[i]->resume();
        }
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("task " + std::to_string(i));
        const std::uint64_t id = tasks[i]->taskIdentifier();
        auto done = delegate->waitCompletion(id);
        ASSERT_TRUE(done);
        std::lock_guard lock(delegate->m);
        if (cases[i] == Then::cancel) {
            ASSERT_TRUE(done->error);
            EXPECT_EQ(done->error->code, kURLErrorCancelled);
            EXPECT_EQ(delegate->finished.count(id), 0u);
            EXPECT_TRUE(std::regex_match(delegate->order[id], std::regex("w*c"))) << delegate->order[id];
        } else {
            ASSERT_FALSE(done->error) << done->error->description;
            EXPECT_EQ(delegate->finished[id], testsupport::patternSha256(static_cast<int>(i) + 2, sizes[i]));
            EXPECT_TRUE(std::regex_match(delegate->order[id], std::regex("w+fc"))) << delegate->order[id];
            EXPECT_EQ(delegate->writes[id].back().total, sizes[i]);
        }
        std::int64_t total = 0;
        for (const auto& w : delegate->writes[id]) {
            EXPECT_GT(w.written, 0);
            EXPECT_EQ(w.total, total + w.written) << "running totals";
            EXPECT_EQ(w.expected, sizes[i]);
            total = w.total;
        }
        EXPECT_EQ(tasks[i]->countOfBytesReceived(), cases[i] == Then::cancel ? total : sizes[i]);
    }
    {
        std::lock_guard lock(delegate->m);
        EXPECT_EQ(delegate->completions.size(), cases.size()) << "one completion each";
        EXPECT_EQ(delegate->threads.size(), 1u);
    }
    expectStoreEmpty();
}

// However many downloads go to one server, no more run at once than the
// session's connections per host, across all its threads; the others wait in
// the order they came and take a connection as one is given back, by an end,
// a pause or a cancel. A task resumed after a pause queues behind them, and
// one cancelled while it waits never reaches the server.
TEST_F(DownloadSessionTest, DownloadsToOneServerShareItsConnectionsAndWaitInOrder) {
    session.reset();
    auto configuration = URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(kIdentifier);
    configuration.httpMaximumConnectionsPerHost = 2;
    session = URLSession::sessionWithConfiguration(configuration, delegate);
    constexpr std::int64_t size = 1 << 20;
    constexpr int count = 6;
    std::vector<std::shared_ptr<URLSessionDownloadTask>> tasks;
    for (int i = 0; i < count; ++i) {
        server.set("q" + std::to_string(i),
                   "size=" + std::to_string(size) + "&seed=" + std::to_string(i + 1) + "&rate=100000");
        tasks.push_back(start("/file/q" + std::to_string(i)));
    }
    auto requested = [&] {
        std::vector<int> counts;
        for (int i = 0; i < count; ++i) counts.push_back(server.requestCount("/file/q" + std::to_string(i)));
        return counts;
    };
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    waitReceived(tasks[0], 50000);
    waitReceived(tasks[1], 50000);
    settle();
    EXPECT_EQ(requested(), (std::vector<int>{1, 1, 0, 0, 0, 0}));

    tasks[5]->cancel();  // while it waits
    tasks[0]->cancel();  // its connection goes to the third
    waitReceived(tasks[2], 50000);
    tasks[1]->suspend();  // and this one's to the fourth
    waitReceived(tasks[3], 50000);
    server.set("q1", "rate=0");
    tasks[1]->resume();  // behind the fifth
    settle();
    EXPECT_EQ(requested(), (std::vector<int>{1, 1, 1, 1, 0, 0}));
    tasks[2]->cancel();
    waitReceived(tasks[4], 50000);
    EXPECT_EQ(server.requestCount("/file/q1"), 1);
    tasks[3]->cancel();
    expectFile(tasks[1], 2, size);
    tasks[4]->cancel();
    for (int i : {0, 2, 3, 4, 5}) {
        auto done = delegate->waitCompletion(tasks[i]->taskIdentifier());
        ASSERT_TRUE(done && done->error) << "task " << i;
        EXPECT_EQ(done->error->code, kURLErrorCancelled);
    }
    EXPECT_EQ(requested(), (std::vector<int>{1, 2, 1, 1, 1, 0}));
    EXPECT_EQ(server.requestHeader("/file/q1", 1, "If-Range"), kLastModified);
    expectStoreEmpty();
}

TEST_F(DownloadSessionTest, PauseAndResumeContinueWithAGuardedRange) {
    constexpr std::int64_t size = 4 << 20;
    server.set("p", "size=" + std::to_string(size) + "&rate=3000000");
    auto task = start("/file/p", "p.bin,link,");
    waitReceived(task, 600000);
    task->suspend();
    EXPECT_EQ(task->state(), TaskState::suspended);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto held = task->countOfBytesReceived();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, size);
    // What the task counts is what its partial file holds, no byte more or less.
    EXPECT_EQ(std::filesystem::file_size(partialFile(task)), static_cast<std::uintmax_t>(held));
    EXPECT_EQ(pendingTasks().size(), 1u);
    server.set("p", "rate=0");
    task->resume();
    expectFile(task, 1, size);
    ASSERT_EQ(server.requestCount("/file/p"), 2);
    EXPECT_EQ(server.requestHeader("/file/p", 1, "Range"), "bytes=" + std::to_string(held) + "-");
    EXPECT_EQ(server.requestHeader("/file/p", 1, "If-Range"), kLastModified);
    expectStoreEmpty();
}

// Bytes reach the file and the counters while a slow body still trickles in,
// not only when it ends; the counters are never ahead of the file.
TEST_F(DownloadSessionTest, ASlowBodyShowsItsBytesAsTheyCome) {
    constexpr std::int64_t size = 4 << 20;
    server.set("slow", "size=" + std::to_string(size) + "&rate=100000");
    auto task = start("/file/slow");
    waitReceived(task, 20000);
    const auto counted = task->countOfBytesReceived();
    EXPECT_LT(counted, 300000);  // told within a few tenths of a second, not a write buffer later
    EXPECT_GE(std::filesystem::file_size(partialFile(task)), static_cast<std::uintmax_t>(counted));
    bool told = false;  // and a data-written event says so before the body ends
    for (int i = 0; i < 500 && !told; ++i) {
        {
            std::lock_guard lock(delegate->m);
            told = !delegate->writes[task->taskIdentifier()].empty();
        }
        if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(told);
    EXPECT_LT(task->countOfBytesReceived(), size);
    task->cancel();
    ASSERT_TRUE(delegate->waitCompletion(task->taskIdentifier()));
}

// A server sends a burst and then pauses for seconds (a stalling link, a busy
// server): the bytes that came reach the file, the counters and a
// data-written event within half a second, not when the server goes on. A
// pause keeps them, whether it comes once they were told or right after the
// burst, and the download then goes on from them byte-exact.
TEST_F(DownloadSessionTest, BytesThatCameBeforeAServerPausesShowAtOnce) {
    constexpr std::int64_t size = 4 << 20, burst = 64 << 10;
    struct Case {
        std::string file;
        bool pauseOnceTold;
    };
    const Case cases[] = {{"burst-told", true}, {"burst-paused", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = "/file/" + c.file;
        server.set(c.file, "size=" + std::to_string(size) + "&pause=" + std::to_string(burst) + "&pausefor=10");
        auto task = start(path);
        const std::uint64_t id = task->taskIdentifier();
        for (int i = 0; i < 500 && server.bytesSent(path) < burst; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(server.bytesSent(path), burst);
        const auto sent = std::chrono::steady_clock::now();
        if (c.pauseOnceTold) {
            ASSERT_TRUE(delegate->waitFor(
                [&] { return !delegate->writes[id].empty() && delegate->writes[id].back().total == burst; },
                std::chrono::seconds(5)))
                << "nothing told while the server pauses";
            const auto told = std::chrono::steady_clock::now() - sent;
            EXPECT_LE(told, std::chrono::milliseconds(500))
                << std::chrono::duration_cast<std::chrono::milliseconds>(told).count() << " ms";
            EXPECT_EQ(task->countOfBytesReceived(), burst);
            EXPECT_EQ(std::filesystem::file_size(partialFile(task)), static_cast<std::uintmax_t>(burst));
        }
        task->suspend();
        pendingTasks();
        const std::int64_t held = task->countOfBytesReceived();
        EXPECT_EQ(std::filesystem::file_size(partialFile(task)), static_cast<std::uintmax_t>(held));
        EXPECT_LE(held, burst);
        if (c.pauseOnceTold) {
            EXPECT_EQ(held, burst);
        }
        task->resume();  // the server pauses once: the rest comes at once
        expectFile(task, 1, size);
        ASSERT_EQ(server.requestCount(path), 2);
        EXPECT_EQ(server.requestHeader(path, 1, "Range"), held > 0 ? "bytes=" + std::to_string(held) + "-" : "");
    }
    expectStoreEmpty();
}

TEST_F(DownloadSessionTest, CancelWithResumeDataThenContinueFromIt) {
    constexpr std::int64_t size = 4 << 20;
    server.set("c", "size=" + std::to_string(size) + "&rate=3000000");
    auto task = start("/file/c");
    waitReceived(task, 500000);
    const std::optional<platform::Bytes> resumeData = cancelForResumeData(task);
    ASSERT_TRUE(resumeData);
    auto done = delegate->waitCompletion(task->taskIdentifier());
    ASSERT_TRUE(done && done->error);
    EXPECT_EQ(done->error->code, kURLErrorCancelled);
    EXPECT_TRUE(pendingTasks().empty());

    reopen();  // resume data outlives the process that made it
    server.set("c", "rate=0");
    auto next = session->downloadTaskWithResumeData(*resumeData);
    EXPECT_GT(next->countOfBytesReceived(), 0);
    next->resume();
    expectFile(next, 1, size);
    EXPECT_NE(server.requestHeader("/file/c", 1, "Range"), "");
    expectStoreEmpty();
    EXPECT_TRUE(filesIn(platform::net::SessionStore::folderFor(kIdentifier) + "/resume").empty());

    // A plain cancel leaves nothing behind and completes once.
    server.set("c", "rate=3000000");
    auto plain = start("/file/c");
    waitReceived(plain, 300000);
    plain->cancel();
    auto cancelled = delegate->waitCompletion(plain->taskIdentifier());
    ASSERT_TRUE(cancelled && cancelled->error);
    EXPECT_EQ(cancelled->error->code, kURLErrorCancelled);
    EXPECT_EQ(delegate->completionsOf(plain->taskIdentifier()).size(), 1u);
    expectStoreEmpty();
}

TEST_F(DownloadSessionTest, ResumeDataOfALongPausedDownloadOutlivesTheNextStart) {
    constexpr std::int64_t size = 4 << 20;
    server.set("old", "size=" + std::to_string(size) + "&rate=3000000");
    auto task = start("/file/old");
    waitReceived(task, 500000);
    task->suspend();
    // Let the transfer come to rest before its file is aged.
    for (std::int64_t before = -1; before != task->countOfBytesReceived();) {
        before = task->countOfBytesReceived();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Paused for weeks: its partial data was last written long ago.
    const std::string folder = platform::net::SessionStore::folderFor(kIdentifier);
    for (int i = 0; i < 100 && filesIn(folder + "/tasks").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(filesIn(folder + "/tasks").empty());
    for (const auto& name : filesIn(folder + "/tasks"))
        fs::last_write_time(folder + "/tasks/" + name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));

    const std::optional<platform::Bytes> resumeData = cancelForResumeData(task);
    ASSERT_TRUE(resumeData);

    ASSERT_TRUE(delegate->waitCompletion(task->taskIdentifier()));
    task.reset();
    reopen();  // the next start sweeps old resume data, but not this, handed out just now
    ASSERT_FALSE(filesIn(folder + "/resume").empty());
    server.set("old", "rate=0");
    auto next = session->downloadTaskWithResumeData(*resumeData);
    EXPECT_GT(next->countOfBytesReceived(), 0);
    next->resume();
    expectFile(next, 1, size);
}

// After part of the file has arrived, the server changes: the rest must never
// be spliced onto the old part.
TEST_F(DownloadSessionTest, RangeRefusedOrFileChangedRestartsFromZero) {
    constexpr std::int64_t size = 3 << 20;
    struct Case {
        std::string name, change;
        int seed;
    };
    const Case cases[] = {
        {"range ignored", "range=ignore", 1},
        {"new date and tag", "seed=2&lastmod=" + q(kLastModified2), 2},
        {"same date, new tag", "seed=2", 2},  // If-Range by date passes; the tag gives it away
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set("v",
                   "size=" + std::to_string(size) + "&seed=1&range=honour&rate=3000000&lastmod=" + q(kLastModified));
        server.reset();
        auto task = start("/file/v");
        waitReceived(task, 400000);
        task->suspend();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_GT(task->countOfBytesReceived(), 0);
        server.set("v", c.change + "&rate=0");
        task->resume();
        expectFile(task, c.seed, size);
    }
    expectStoreEmpty();
}

// A transfer cut short keeps what arrived as resume data, and the next task
// finishes the file from there.
TEST_F(DownloadSessionTest, BrokenTransfersFailWithResumeDataThatFinishesTheFile) {
    constexpr std::int64_t size = 2 << 20;
    struct Case {
        std::string file, state;
        double timeout;
        std::int64_t code, kept;
    };
    const Case cases[] = {
        {"dropped", "drop=700000", 60, kURLErrorNetworkConnectionLost, 700000},
        // The server sends 64 KiB, then pauses for seconds: idle past the request's time-out.
        {"quiet", "rate=20000", 0.7, kURLErrorTimedOut, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        server.set(c.file, "size=" + std::to_string(size) + "&" + c.state);
        const std::string path = "/file/" + c.file;
        auto task = session->downloadTaskWithRequest(URLRequest(*URL::fromString(server.url(path)), c.timeout));
        task->resume();
        auto done = delegate->waitCompletion(task->taskIdentifier());
        ASSERT_TRUE(done && done->error);
        EXPECT_EQ(done->error->code, c.code);
        auto data = done->error->info<platform::Bytes>(kURLSessionDownloadTaskResumeData);
        ASSERT_TRUE(data);
        server.set(c.file, "rate=0");
        auto next = session->downloadTaskWithResumeData(*data);
        EXPECT_EQ(next->countOfBytesReceived(), c.kept);
        next->resume();
        expectFile(next, 1, size);
        EXPECT_EQ(server.requestHeader(path, 1, "Range"), "bytes=" + std::to_string(c.kept) + "-");
    }
}

TEST_F(DownloadSessionTest, ErrorStatusEndsWithAnErrorNotTheErrorPage) {
    struct Case {
        std::string path;
        long status;
    };
    server.set("gone", "status=503");
    const Case cases[] = {{"/status/404?body=3000", 404}, {"/status/500?body=10", 500}, {"/file/gone", 503}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto task = start(c.path);
        auto done = delegate->waitCompletion(task->taskIdentifier());
        ASSERT_TRUE(done && done->error);
        EXPECT_EQ(done->error->code, kURLErrorBadServerResponse);
        EXPECT_EQ(done->error->info<std::int64_t>(kURLErrorHTTPStatusCodeKey), c.status);
        EXPECT_EQ(finishedSha(task->taskIdentifier()), "") << "no file delivered";
    }
    expectStoreEmpty();
}

// The disk fills up mid-transfer: the task ends with "not enough space" and
// its partial data stays for a retry.
TEST_F(DownloadSessionTest, FullDiskIsReportedAndThePartialDataKept) {
    constexpr std::int64_t size = 3 << 20;
    server.set("big", "size=" + std::to_string(size));
    platform::Bytes data;
    auto expectNoSpace = [&](int errnum, const std::string& path = "/file/big",
                             std::chrono::seconds within = std::chrono::seconds(30)) {
        auto task = start(path);
        auto done = delegate->waitCompletion(task->taskIdentifier(), within);
        ASSERT_TRUE(done && done->error);
        EXPECT_EQ(done->error->domain, platform::kPOSIXErrorDomain);
        EXPECT_EQ(done->error->code, errnum);
        EXPECT_NE(done->error->description.find("not enough space"), std::string::npos) << done->error->description;
        auto resumeData = done->error->info<platform::Bytes>(kURLSessionDownloadTaskResumeData);
        ASSERT_TRUE(resumeData) << "partial data kept for a retry";
        data = *resumeData;
    };

    signal(SIGXFSZ, SIG_IGN);
    rlimit old{}, small{1 << 20, 0};
    getrlimit(RLIMIT_FSIZE, &old);
    small.rlim_max = old.rlim_max;
    {
        SCOPED_TRACE("file-size limit");
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        expectNoSpace(EFBIG);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        auto retry = session->downloadTaskWithResumeData(data);
        EXPECT_EQ(retry->countOfBytesReceived(), 1 << 20);
        retry->resume();
        expectFile(retry, 1, size);
    }
    {
        // The bytes that reach the limit come just before the server pauses: the
        // error comes with them, not when the server goes on.
        SCOPED_TRACE("file-size limit reached as the server pauses");
        server.set("burst", "size=" + std::to_string(size) + "&pause=" + std::to_string((1 << 20) + (64 << 10)) +
                                "&pausefor=10");
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        expectNoSpace(EFBIG, "/file/burst", std::chrono::seconds(5));
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        auto kept = session->downloadTaskWithResumeData(data);
        EXPECT_EQ(kept->countOfBytesReceived(), 1 << 20);
        kept->cancel();
        ASSERT_TRUE(delegate->waitCompletion(kept->taskIdentifier()));
    }

    if (geteuid() != 0) {
        GTEST_SKIP() << "a full tmpfs needs root; the file-size limit above covered the error";
    }
    SCOPED_TRACE("full tmpfs");
    const std::string folder = platform::net::SessionStore::folderFor(kIdentifier);
    session.reset();
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    struct Unmount {  // whatever happens below
        std::string folder;
        std::shared_ptr<URLSession>& session;
        ~Unmount() {
            session.reset();
            umount2(folder.c_str(), MNT_DETACH);
        }
    } unmount{folder, session};
    reopen();
    expectNoSpace(ENOSPC);
}

// A clean exit with one task running and one suspended: a new session with the
// same identifier gives both back, and the running one finishes the file.
TEST_F(DownloadSessionTest, TasksSurviveARestartOfTheSession) {
    constexpr std::int64_t size = 4 << 20;
    server.set("r", "size=" + std::to_string(size) + "&rate=3000000");
    auto running = start("/file/r", "r.bin,http://x/r,");
    auto paused = session->downloadTaskWithRequest(request("/file/r?size=1000"));
    paused->setTaskDescription("s.bin,http://x/s,dir");
    waitReceived(running, 500000);
    reopen();

    auto tasks = pendingTasks();
    ASSERT_EQ(tasks.size(), 2u);
    std::map<std::string, std::shared_ptr<URLSessionDownloadTask>> byDescription;
    for (auto& t : tasks) byDescription[t->taskDescription()] = t;
    auto r = byDescription["r.bin,http://x/r,"];
    auto s = byDescription["s.bin,http://x/s,dir"];
    ASSERT_TRUE(r && s);
    EXPECT_EQ(s->state(), TaskState::suspended);
    EXPECT_EQ(s->originalRequest()->url->absoluteString(), server.url("/file/r?size=1000"));
    EXPECT_EQ(r->state(), TaskState::running);
    EXPECT_GT(r->countOfBytesReceived(), 0);
    EXPECT_EQ(r->countOfBytesExpectedToReceive(), size);
    server.set("r", "rate=0");
    expectFile(r, 1, size);
    EXPECT_EQ(s->state(), TaskState::suspended);
    s->cancel();
    ASSERT_TRUE(delegate->waitCompletion(s->taskIdentifier()));
    expectStoreEmpty();
}

// Past 4 GiB: the partial file is sparse, the server sends only the tail.
TEST_F(DownloadSessionTest, FilesOver4GiBContinueAtTheirOffset) {
    constexpr std::int64_t offset = (4ll << 30) + 12345, size = offset + (1 << 20);
    server.set("huge", "size=" + std::to_string(size));
    platform::net::ResumeInfo info;
    info.request = request("/file/huge");
    info.partialPath = platform::net::SessionStore::folderFor(kIdentifier) + "/resume/huge.part";
    info.offset = offset;
    info.expected = size;
    info.lastModified = kLastModified;
    {
        std::ofstream(info.partialPath).close();
        fs::resize_file(info.partialPath, offset);
    }
    delegate->hashFinishedFiles = false;
    std::vector<std::uint8_t> tail;
    std::int64_t finalSize = 0;
    delegate->onFinished = [&](std::uint64_t, const std::string& path) {
        finalSize = static_cast<std::int64_t>(fs::file_size(path));
        std::ifstream in(path, std::ios::binary);
        in.seekg(offset);
        tail.assign(std::istreambuf_iterator<char>(in), {});
    };
    auto task = session->downloadTaskWithResumeData(platform::net::encodeResumeData(info));
    task->resume();
    auto done = delegate->waitCompletion(task->taskIdentifier());
    ASSERT_TRUE(done);
    ASSERT_FALSE(done->error) << done->error->description;
    EXPECT_EQ(server.requestHeader("/file/huge", 0, "Range"), "bytes=" + std::to_string(offset) + "-");
    EXPECT_EQ(finalSize, size);
    EXPECT_EQ(tail, testsupport::patternBytes(1, offset, size - offset));
    EXPECT_EQ(task->countOfBytesExpectedToReceive(), size);
    expectStoreEmpty();
}

// A download task of a plain session: the same transfer, nothing kept after.
TEST_F(DownloadSessionTest, PlainSessionDownloadsToATemporaryFileThatGoes) {
    auto plainDelegate = std::make_shared<RecordingDelegate>();
    auto plain =
        URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration(), plainDelegate);
    std::string location;
    plainDelegate->onFinished = [&](std::uint64_t, const std::string& path) { location = path; };
    auto task = plain->downloadTaskWithRequest(request("/file/plain?size=200000"));
    task->resume();
    auto done = plainDelegate->waitCompletion(task->taskIdentifier());
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->error);
    std::lock_guard lock(plainDelegate->m);
    EXPECT_EQ(plainDelegate->finished[task->taskIdentifier()], testsupport::patternSha256(1, 200000));
    EXPECT_FALSE(location.empty());
    EXPECT_FALSE(fs::exists(location));
    EXPECT_TRUE(platform::net::SessionStore::peek(kIdentifier).empty());
}

// Resume data takes over only partial data kept for resume data: not a file
// elsewhere, not another task's partial data.
TEST_F(DownloadSessionTest, ResumeDataCannotMoveForeignFiles) {
    const std::string foreign[] = {platform::homeDirectory() + "/precious.txt",
                                   platform::net::SessionStore::folderFor(kIdentifier) + "/tasks/99.part"};
    for (const auto& path : foreign) {
        SCOPED_TRACE(path);
        std::ofstream(path) << "keep me";
        platform::net::ResumeInfo info;
        info.request = request("/file/small?size=1000");
        info.partialPath = path;
        info.offset = 7;
        info.lastModified = kLastModified;
        auto task = session->downloadTaskWithResumeData(platform::net::encodeResumeData(info));
        EXPECT_EQ(task->countOfBytesReceived(), 0);
        task->resume();
        expectFile(task, 1, 1000);
        EXPECT_TRUE(fs::exists(path));
    }

    auto garbage = session->downloadTaskWithResumeData(platform::Bytes{'x', 'y'});
    garbage->resume();
    auto done = delegate->waitCompletion(garbage->taskIdentifier());
    ASSERT_TRUE(done && done->error);
    EXPECT_EQ(done->error->code, kURLErrorBadURL);
}

// A second live session with the same identifier works but leaves the
// first one's store alone.
TEST_F(DownloadSessionTest, OneLiveSessionPerIdentifierKeepsTheStore) {
    auto kept = session->downloadTaskWithRequest(request("/file/k?size=10"));
    kept->setTaskDescription("first");
    auto other = std::make_shared<RecordingDelegate>();
    auto second = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(kIdentifier), other);
    ASSERT_TRUE(second);
    auto task = second->downloadTaskWithRequest(request("/file/s?size=5000"));
    task->setTaskDescription("second");
    task->resume();
    auto done = other->waitCompletion(task->taskIdentifier());
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->error);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stored = platform::net::SessionStore::peek(kIdentifier);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].description, "first");

    auto escaping = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("../escape"), delegate);
    ASSERT_TRUE(escaping);
    EXPECT_TRUE(fs::is_directory(platform::net::SessionStore::folderFor("../escape")));
    EXPECT_EQ(fs::path(platform::net::SessionStore::folderFor("../escape")).parent_path(),
              fs::path(platform::net::SessionStore::sessionsRoot()));
}

}  // namespace
