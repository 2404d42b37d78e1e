// The data session against the tests' HTTP server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/net/recording_delegate.h"
#include "support/http_server.h"
#include "support/local.h"

namespace {

using namespace nettest;
using platform::URL;

// A path that redirects `hops` times before it reaches `target`.
std::string redirectChain(int hops, std::string target) {
    // Each pass nests the current target as the percent-encoded to value of a /redirect path, so
    // the result redirects hops times in a row before reaching target; with hops 0 the target
    // comes back unchanged.
    for (int i = 0; i < hops; ++i)
        target = "/redirect?to=" + platform::percentEncode(target, platform::CharacterSet("-._~/"));
    return target;
}

// Each test gets a fresh recording delegate and a default-configured session that reports to it.
class DataSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = std::make_shared<RecordingDelegate>();
        session =
            URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration(), delegate);
        ASSERT_TRUE(session);
    }
    // Drops the session before the fixture's members go, so no session work outlives the test
    // body.
    void TearDown() override { session.reset(); }

    URLRequest request(const std::string& path, double timeout = 60) {
        // Dereferences the parsed URL, so the server's url(path) must always give a URL that
        // parses.
        return URLRequest(*URL::fromString(server.url(path)), timeout);
    }
    // Starts a data task and waits for its completion.
    std::shared_ptr<URLSessionDataTask> run(const URLRequest& r) {
        // Waits with EXPECT rather than ASSERT, so on a time-out the task still comes back and the
        // later checks show what went wrong.
        auto task = session->dataTaskWithRequest(r);
        task->resume();
        const auto id = task->taskIdentifier();
        EXPECT_TRUE(delegate->waitFor([&] { return delegate->completed(id); }));
        return task;
    }
    std::optional<platform::Error> errorOf(const std::shared_ptr<URLSessionDataTask>& task) {
        // Success and a missing completion both give nullopt; callers that expect no error also
        // depend on the count check here to catch a task that never completed.
        auto c = delegate->completionsOf(task->taskIdentifier());
        EXPECT_EQ(c.size(), 1u) << "one completion per task";
        return c.empty() ? std::nullopt : c[0].error;
    }

    // Declared first, so the server is built before the delegate and session and is destroyed
    // after them.
    testsupport::HttpServer server;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<URLSession> session;
};

TEST_F(DataSessionTest, StatusesArriveAsResponsesAndBodiesFollowWhenAllowed) {
    struct Case {
        std::string path;
        int status;
        std::int64_t body;
    };
    // Paths without a body parameter expect a length of 0; the 404 case still expects its 12 body
    // bytes, because an error status counts as a response, not as a failure.
    const Case cases[] = {{"/status/200?body=5000", 200, 5000},
                          {"/status/206", 206, 0},
                          {"/status/404?body=12", 404, 12},
                          {"/status/500", 500, 0},
                          {"/file/a?size=70000", 200, 70000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto task = run(request(c.path));
        EXPECT_FALSE(errorOf(task)) << "an HTTP status is not a transport error";
        // The delegate's maps are filled on the session's thread, so every read holds its mutex;
        // operator[] also inserts an empty entry for a task with no events.
        std::lock_guard lock(delegate->m);
        const auto& responses = delegate->responses[task->taskIdentifier()];
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].statusCode, c.status);
        EXPECT_EQ(responses[0].expectedContentLength, c.body);
        EXPECT_EQ(delegate->dataBytes[task->taskIdentifier()], c.body);
        EXPECT_EQ(task->state(), TaskState::completed);
    }
    std::lock_guard lock(delegate->m);
    // Exactly one thread id across all events, and it is not the test's own thread.
    EXPECT_EQ(delegate->threads.size(), 1u) << "all events on the session's one thread";
    EXPECT_EQ(delegate->threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(DataSessionTest, CancelAtResponseStopsBeforeTheBodyIsRead) {
    delegate->disposition = ResponseDisposition::cancel;
    // 100 << 20 is 104857600 bytes, far more than a cancel at the response could let through.
    constexpr std::int64_t size = 100ll << 20;
    auto task = run(request("/file/big?size=" + std::to_string(size)));
    auto error = errorOf(task);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, platform::kURLErrorDomain);
    EXPECT_EQ(error->code, kURLErrorCancelled);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the server notice the close
    // Fewer than about 10 MiB sent shows that the connection closed before the body streamed.
    EXPECT_LT(server.bytesSent("/file/big"), size / 10);
    std::lock_guard lock(delegate->m);
    EXPECT_EQ(delegate->dataBytes[task->taskIdentifier()], 0);
}

// Answers to a response given inside the event (on the session's thread) or
// later from another thread, several answers, and a cancel racing them: the
// first answer counts, a cancel before it wins, and each task completes once.
TEST_F(DataSessionTest, TheFirstAnswerToAResponseCountsWhereverItComesFrom) {
    // kBig is 100 MiB, so a task cancelled after it was allowed is still mid-body and ends with
    // some but not all bytes.
    constexpr std::int64_t kBody = 70000, kBig = 100ll << 20;
    struct Case {
        const char* name;
        std::optional<ResponseDisposition> inside;  // the answer inside the event, if any
        std::vector<std::string> later;             // then, from this thread: "allow", "cancel", "task-cancel"
        std::int64_t size;
        bool wholeBody;  // else no body at all, or part of it for a task cancelled after it was allowed
        bool cancelled;
    };
    const Case cases[] = {
        {"allowed later", std::nullopt, {"allow"}, kBody, true, false},
        {"cancelled later", std::nullopt, {"cancel"}, kBody, false, true},
        {"allowed, then a late cancel", std::nullopt, {"allow", "cancel"}, kBody, true, false},
        {"cancelled, then a late allow", std::nullopt, {"cancel", "allow"}, kBody, false, true},
        {"task cancelled before the answer", std::nullopt, {"task-cancel", "allow"}, kBody, false, true},
        {"task cancelled after the answer", std::nullopt, {"allow", "task-cancel"}, kBig, false, true},
        {"allowed inside, cancelled later", ResponseDisposition::allow, {"cancel"}, kBody, true, false},
        {"cancelled inside, allowed later", ResponseDisposition::cancel, {"allow"}, kBody, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no disposition set, the delegate stores the answer callback instead of answering
        // inside the event.
        delegate->disposition = c.inside;
        auto task = session->dataTaskWithRequest(request("/file/a?size=" + std::to_string(c.size)));
        const auto id = task->taskIdentifier();
        task->resume();
        // Wait until the answer callback for this task has been stored, so the later steps act on
        // a response that is really pending.
        ASSERT_TRUE(delegate->waitFor([&] { return delegate->answers.count(id) > 0; }));
        std::function<void(ResponseDisposition)> answer;
        {
            std::lock_guard lock(delegate->m);
            // Copied under the lock and called after it is released, so m is not held while the
            // session acts on the answer.
            answer = delegate->answers[id];
        }
        for (const auto& step : c.later) {
            if (step == "task-cancel")
                task->cancel();
            else
                answer(step == "allow" ? ResponseDisposition::allow : ResponseDisposition::cancel);
        }
        ASSERT_TRUE(delegate->waitFor([&] { return delegate->completed(id); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong second completion
        const auto error = errorOf(task);
        EXPECT_EQ(error.has_value(), c.cancelled);
        if (error) {
            EXPECT_EQ(error->code, kURLErrorCancelled);
        }
        EXPECT_EQ(task->state(), TaskState::completed);
        std::lock_guard lock(delegate->m);
        const std::int64_t received = delegate->dataBytes[id];
        // Example: "allow, then task-cancel" on kBig expects fewer than 104857600 bytes; every
        // other case that is not whole expects no bytes at all.
        if (c.wholeBody)
            EXPECT_EQ(received, c.size);
        else if (c.size == kBig)
            EXPECT_LT(received, c.size);
        else
            EXPECT_EQ(received, 0);
    }
    std::lock_guard lock(delegate->m);
    EXPECT_EQ(delegate->threads.size(), 1u) << "all events on the session's one thread";
}

TEST_F(DataSessionTest, TransportFailuresMapToURLErrors) {
    // Nothing listens on an unused loopback port, so connecting is refused.
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/";

    struct Case {
        std::string name;
        URLRequest request;
        std::int64_t code;
    };
    // The stalled server gets a 0.5 s time-out to keep the test short; 20 redirect hops must
    // exceed the session's limit, while the 3 hops in a later test succeed.
    std::vector<Case> cases = {
        {"refused", URLRequest(*URL::fromString(closedPort)), kURLErrorCannotConnectToHost},
        {"stalled server", request("/stall", 0.5), kURLErrorTimedOut},
        {"no URL", URLRequest(), kURLErrorBadURL},
        {"not http", URLRequest(*URL::fromString("ftp://127.0.0.1/x")), kURLErrorUnsupportedURL},
        {"endless redirects", request(redirectChain(20, "/status/200")), kURLErrorHTTPTooManyRedirects},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = run(c.request);
        auto error = errorOf(task);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, platform::kURLErrorDomain);
        EXPECT_EQ(error->code, c.code);
        EXPECT_FALSE(error->description.empty());
        std::lock_guard lock(delegate->m);
        // A transport failure brings no response event, only the error completion.
        EXPECT_TRUE(delegate->responses[task->taskIdentifier()].empty());
    }
}

TEST_F(DataSessionTest, CancelBeforeTheResponseGivesOnlyACancelledCompletion) {
    auto task = session->dataTaskWithRequest(request("/slowheaders?delay=1.5"));
    task->resume();
    // 200 ms into a 1.5 s header delay, the cancel lands before any response exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    task->cancel();
    const auto id = task->taskIdentifier();
    ASSERT_TRUE(delegate->waitFor([&] { return delegate->completed(id); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // past the server's answer
    EXPECT_EQ(errorOf(task)->code, kURLErrorCancelled);
    {
        std::lock_guard lock(delegate->m);
        // Still empty after the 1.6 s wait, so the server's late headers never became a response
        // event.
        EXPECT_TRUE(delegate->responses[id].empty());
    }

    // A task cancelled before it ever started completes the same way.
    auto unstarted = session->dataTaskWithRequest(request("/status/200"));
    // Never resumed: a cancel alone must still bring exactly one cancelled completion.
    unstarted->cancel();
    const auto id2 = unstarted->taskIdentifier();
    ASSERT_TRUE(delegate->waitFor([&] { return delegate->completed(id2); }));
    EXPECT_EQ(errorOf(unstarted)->code, kURLErrorCancelled);
    EXPECT_EQ(unstarted->state(), TaskState::completed);
}

TEST_F(DataSessionTest, RedirectsAreFollowedAndTheOriginalRequestKept) {
    auto r = request(redirectChain(3, "/status/200?body=7"));
    r.setValue("Pellamo-Test/1.0", "User-Agent");
    r.setValue("yes", "X-Probe");
    auto task = run(r);
    EXPECT_FALSE(errorOf(task));
    // The original request stays equal to r, headers included, though three redirects changed the
    // URL.
    EXPECT_EQ(task->originalRequest(), r);
    // Index 0 is the first request to the final path: custom headers travel through every hop.
    EXPECT_EQ(server.requestHeader("/status/200", 0, "User-Agent"), "Pellamo-Test/1.0");
    EXPECT_EQ(server.requestHeader("/status/200", 0, "X-Probe"), "yes");
    std::lock_guard lock(delegate->m);
    const auto& responses = delegate->responses[task->taskIdentifier()];
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].statusCode, 200);
    // The one response reported is the final one, not any of the redirect responses.
    EXPECT_NE(responses[0].url->absoluteString().find("/status/200"), std::string::npos);
}

TEST_F(DataSessionTest, ManyTasksAtOnceAllCompleteOnce) {
    std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
    // All 300 tasks are created before any is resumed, so they start close together.
    for (int i = 0; i < 300; ++i) tasks.push_back(session->dataTaskWithRequest(request("/status/200?body=100")));
    for (auto& t : tasks) t->resume();
    ASSERT_TRUE(
        delegate->waitFor([&] { return delegate->completions.size() >= tasks.size(); }, std::chrono::seconds(60)));
    // Extra time so that any duplicate completion arrives before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::set<std::uint64_t> ids;
    std::lock_guard lock(delegate->m);
    for (const auto& c : delegate->completions) {
        EXPECT_FALSE(c.error);
        ids.insert(c.task);
    }
    // Distinct ids equal to the task count means each task completed; the total count check below
    // rules out duplicates.
    EXPECT_EQ(ids.size(), tasks.size());
    EXPECT_EQ(delegate->completions.size(), tasks.size());
}

// A TLS server whose certificate no authority vouches for is refused.
TEST_F(DataSessionTest, TLSCertificatesAreVerified) {
    namespace fs = std::filesystem;
    const std::string dir = std::getenv("PELLAMO_HOME");
    const std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                             " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl is needed (scripts/deps/net.txt)";
    const int port = testsupport::unusedLoopbackPort();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string accept = "127.0.0.1:" + std::to_string(port);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key", key.c_str(),
               "-www", "-quiet", static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit keeps the child from running the rest of the test
        // process.
        _exit(127);
    }
    const std::string link = "https://127.0.0.1:" + std::to_string(port) + "/";
    std::optional<platform::Error> error;
    // Up to 50 tries 100 ms apart, about 5 s, while the connection is refused because the server
    // is not listening yet.
    for (int attempt = 0; attempt < 50; ++attempt) {  // until the server listens
        auto task = run(URLRequest(*URL::fromString(link)));
        // at(0) throws if the task has no completion, rather than reading past the end.
        error = delegate->completionsOf(task->taskIdentifier()).at(0).error;
        if (!error || error->code != kURLErrorCannotConnectToHost) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The server is killed and reaped before any assert can return early.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kURLErrorServerCertificateUntrusted) << error->description;
}

TEST_F(DataSessionTest, InvalidateAndCancelEndsEveryTaskThenTheSession) {
    // A 5 s header delay keeps this task in flight when the session is invalidated, while the
    // second task is never started.
    auto slow = session->dataTaskWithRequest(request("/slowheaders?delay=5"));
    auto unstarted = session->dataTaskWithRequest(request("/status/200"));
    slow->resume();
    session->invalidateAndCancel();
    // invalidated is read without the lock, inside waitFor's predicate.
    ASSERT_TRUE(delegate->waitFor([&] { return delegate->invalidated == 1; }));
    for (const auto& task : {slow, unstarted}) {
        auto c = delegate->completionsOf(task->taskIdentifier());
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].error->code, kURLErrorCancelled);
    }
    std::lock_guard lock(delegate->m);
    // Exactly the two cancelled completions, and both were already recorded when the invalidation
    // was seen.
    EXPECT_EQ(delegate->completions.size(), 2u) << "completions come before the invalidation";
}

}  // namespace
