// The link validator against a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "downloads/engine/request_validator.h"
#include "platform/dispatch/dispatch.h"
#include "support/http_server.h"
#include "support/local.h"

using platform::dispatch::runMainUntil;
using platform::net::URLRequest;
using namespace std::chrono_literals;

namespace {

class RequestValidatorTest : public testing::Test {
protected:
    void SetUp() override { platform::net::URLSession::setFactory({}); }

    URLRequest request(const std::string& link) { return URLRequest(*platform::URL::fromString(link), 60.0); }

    // Starts a check; its answers ("ok" or "<domain> <code>") are appended to `answers`.
    std::shared_ptr<platform::net::URLSessionDataTask> check(const std::string& link,
                                                             std::vector<std::string>& answers) {
        auto task = validator->validate(request(link), [&answers](const std::optional<platform::Error>& e) {
            answers.push_back(e ? e->domain + " " + std::to_string(e->code) : "ok");
        });
        EXPECT_TRUE(task);
        return task;
    }
    // Waits for the check's task to end, then a little more for any late answer.
    void waitForEnd(const std::shared_ptr<platform::net::URLSessionDataTask>& task) {
        EXPECT_TRUE(runMainUntil([&] { return task->state() == platform::net::TaskState::completed; }, 10s));
        runMainUntil([] { return false; }, 100ms);
    }

    testsupport::HttpServer server;
    std::shared_ptr<RequestValidator> validator = RequestValidator::make(2.0);
};

}  // namespace

TEST_F(RequestValidatorTest, JudgesTheStatusOnceAndReadsNoBody) {
    const std::pair<int, const char*> table[] = {{200, "ok"},
                                                 {206, "ok"},
                                                 {299, "ok"},
                                                 {300, "InvalidLink 404"},
                                                 {304, "InvalidLink 404"},
                                                 {403, "InvalidLink 404"},
                                                 {404, "InvalidLink 404"},
                                                 {500, "InvalidLink 404"}};
    for (const auto& [status, answer] : table) {
        std::vector<std::string> answers;
        // A 304 carries no body by definition; the others send one that must not be read.
        const std::string body = status == 304 ? "0" : "65536";
        auto task = check(server.url("/status/" + std::to_string(status) + "?body=" + body), answers);
        waitForEnd(task);
        EXPECT_EQ(answers, std::vector<std::string>{answer}) << status;
    }
}

TEST_F(RequestValidatorTest, NeverDownloadsALargeBody) {
    constexpr std::int64_t k100MiB = 100LL << 20;
    std::vector<std::string> answers;
    auto task = check(server.url("/status/200?body=" + std::to_string(k100MiB)), answers);
    waitForEnd(task);
    runMainUntil([] { return false; }, 300ms);  // let the server notice the closed connection
    EXPECT_EQ(answers, std::vector<std::string>{"ok"});
    // Only what the socket buffers took before the cancel left the server.
    EXPECT_LT(server.bytesSent("/status/200"), 16LL << 20);
}

TEST_F(RequestValidatorTest, TransportFailuresAreHandedOnUnchanged) {
    std::vector<std::string> stalled, refused;
    auto a = check(server.url("/stall"), stalled);
    auto b = check("http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/a.pdf", refused);
    waitForEnd(a);
    waitForEnd(b);
    EXPECT_EQ(stalled, std::vector<std::string>{"NSURLErrorDomain -1001"});
    EXPECT_EQ(refused, std::vector<std::string>{"NSURLErrorDomain -1004"});
}

TEST_F(RequestValidatorTest, ACancelledCheckReportsNothing) {
    std::vector<std::string> answers;
    auto task = check(server.url("/slowheaders?delay=0.5"), answers);
    task->cancel();
    waitForEnd(task);
    runMainUntil([] { return false; }, 700ms);
    EXPECT_TRUE(answers.empty());
}
