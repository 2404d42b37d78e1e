// The link validator's bookkeeping over a scripted session: which answer
// reaches which caller, and when nothing is reported.
#include <gtest/gtest.h>

#include "downloads/engine/request_validator.h"
#include "downloads/engine/scripted_session.h"
#include "platform/dispatch/dispatch.h"

using platform::dispatch::runMainUntil;
using platform::net::URLRequest;

namespace {

class RequestValidatorScriptedTest : public testing::Test {
protected:
    void SetUp() override { scripted::World::get().install(); }
    void TearDown() override { platform::net::URLSession::setFactory({}); }

    URLRequest request(const std::string& path = "/a.pdf") {
        return URLRequest(*platform::URL::fromString("http://127.0.0.1:9" + path), 60.0);
    }
    // Starts a check whose answers are appended to `answers` ("ok" or "<domain> <code>").
    std::shared_ptr<scripted::DataTask> check(const URLRequest& r, std::vector<std::string>& answers) {
        auto task = validator->validate(r, [&answers](const std::optional<platform::Error>& e) {
            EXPECT_TRUE(platform::dispatch::isMainThread());
            answers.push_back(e ? e->domain + " " + std::to_string(e->code) : "ok");
        });
        return std::dynamic_pointer_cast<scripted::DataTask>(task);
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            scripted::World::get().data()->drain();
            runMainUntil([] { return false; }, std::chrono::milliseconds(15));
        }
    }
    std::shared_ptr<scripted::Session> session() { return scripted::World::get().data(); }

    std::shared_ptr<RequestValidator> validator = RequestValidator::make();
};

}  // namespace

TEST_F(RequestValidatorScriptedTest, SendsTheRequestWithTheShortTimeOut) {
    std::vector<std::string> answers;
    auto r = request();
    r.setValue("agent", "User-Agent");
    auto task = check(r, answers);
    ASSERT_TRUE(task);
    EXPECT_FALSE(session()->configuration().isBackground());
    EXPECT_EQ(task->originalRequest()->timeoutInterval, 25.0);
    EXPECT_EQ(task->originalRequest()->valueForHTTPHeaderField("User-Agent"), "agent");
    EXPECT_EQ(task->originalRequest()->url, r.url);
    EXPECT_EQ(task->commands(), std::vector<std::string>{"resume"});
    // A validator of its own may wait a shorter time (tests).
    auto quick = RequestValidator::make(0.5);
    auto quickTask = quick->validate(r, [](const auto&) {});
    EXPECT_EQ(quickTask->originalRequest()->timeoutInterval, 0.5);
}

TEST_F(RequestValidatorScriptedTest, AnswersOnceAndCancelsTheBody) {
    const struct {
        std::optional<int> status;
        const char* answer;
    } table[] = {{200, "ok"},
                 {206, "ok"},
                 {299, "ok"},
                 {300, "InvalidLink 404"},
                 {304, "InvalidLink 404"},
                 {403, "InvalidLink 404"},
                 {404, "InvalidLink 404"},
                 {500, "InvalidLink 404"},
                 {std::nullopt, "InvalidLink 404"}};  // not an HTTP response
    for (const auto& row : table) {
        std::vector<std::string> answers;
        auto task = check(request(), answers);
        session()->respond(task, row.status);
        settle();
        EXPECT_EQ(answers, std::vector<std::string>{row.answer}) << row.status.value_or(0);
        EXPECT_EQ(task->state(), scripted::TaskState::completed) << "the response handler cancels the body";
    }
    EXPECT_EQ(RequestValidator::invalidLinkError().description, "Broken link");
}

TEST_F(RequestValidatorScriptedTest, TransportErrorsPassUnchangedAndCancellationsVanish) {
    std::vector<std::string> answers;
    auto failed = check(request("/x"), answers);
    session()->complete(failed, platform::Error(platform::kURLErrorDomain, -1001, "timed out"));
    auto cancelled = check(request("/y"), answers);
    cancelled->cancel();
    settle();
    EXPECT_EQ(answers, std::vector<std::string>{"NSURLErrorDomain -1001"});
    // The cancelled check left no entry: a late response for it reaches nobody.
    session()->respond(cancelled, 200);
    settle();
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(RequestValidatorScriptedTest, ACheckCancelledWhileItsAnswerIsOnTheWayReportsNothing) {
    // The response has left the session (and its body is cancelled there) but
    // the main queue has not turned yet when the caller cancels: nothing is
    // reported, and the checks after it still get their own answers.
    for (bool failsAfterTheResponse : {false, true}) {
        SCOPED_TRACE(failsAfterTheResponse ? "a failure after the response" : "the response alone");
        std::vector<std::string> answers, later;
        auto task = check(request(), answers);
        session()->respond(task, 200);
        if (failsAfterTheResponse) session()->complete(task, platform::Error(platform::kURLErrorDomain, -1005, "lost"));
        session()->drain();
        task->cancel();
        settle();
        EXPECT_TRUE(answers.empty());
        auto failed = check(request(), later);
        session()->complete(failed, platform::Error(platform::kURLErrorDomain, -1004, "refused"));
        auto answered = check(request(), later);
        session()->respond(answered, 404);
        settle();
        EXPECT_EQ(later, (std::vector<std::string>{"NSURLErrorDomain -1004", "InvalidLink 404"}));
        EXPECT_TRUE(answers.empty());
    }
}

TEST_F(RequestValidatorScriptedTest, ChecksOfEqualRequestsEachAnswerTheirOwnCaller) {
    // Two downloads of one link checked at once: whichever answer comes first,
    // each caller gets the answer of its own check, once.
    for (bool firstAnswersFirst : {true, false}) {
        SCOPED_TRACE(firstAnswersFirst ? "first answers first" : "second answers first");
        std::vector<std::string> first, second;
        auto a = check(request(), first);
        auto b = check(request(), second);
        if (firstAnswersFirst) {
            session()->respond(a, 200);
            session()->respond(b, 404);
        } else {
            session()->respond(b, 404);
            session()->respond(a, 200);
        }
        settle();
        EXPECT_EQ(first, std::vector<std::string>{"ok"});
        EXPECT_EQ(second, std::vector<std::string>{"InvalidLink 404"});
    }
    // A transport error reaches only the check that had it.
    std::vector<std::string> failed, answered;
    auto c = check(request(), failed);
    auto d = check(request(), answered);
    session()->complete(c, platform::Error(platform::kURLErrorDomain, -1001, "timed out"));
    session()->respond(d, 206);
    settle();
    EXPECT_EQ(failed, std::vector<std::string>{"NSURLErrorDomain -1001"});
    EXPECT_EQ(answered, std::vector<std::string>{"ok"});
}

TEST_F(RequestValidatorScriptedTest, AnEndWithoutErrorOnlyLogs) {
    std::vector<std::string> answers;
    auto task = check(request(), answers);
    testing::internal::CaptureStdout();
    session()->complete(task);
    settle();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\"Validation request completed successfully\""), std::string::npos);
    EXPECT_TRUE(answers.empty());
}

TEST_F(RequestValidatorScriptedTest, ACancelledCheckLeavesALaterEqualCheckAlone) {
    // A pause cancels a check and a quick resume starts an equal one before the
    // first one's end has arrived: the second check still gets its answer.
    std::vector<std::string> first, second;
    auto a = check(request(), first);
    a->cancel();
    auto b = check(request(), second);
    settle();
    session()->respond(b, 200);
    settle();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, std::vector<std::string>{"ok"});
}

TEST_F(RequestValidatorScriptedTest, ACompletionMayStartAnEqualCheck) {
    // A completion that checks the same link again (a retry from inside the
    // report) keeps the new check's entry: the new check gets its own answer.
    for (bool byResponse : {true, false}) {
        SCOPED_TRACE(byResponse ? "answered by a response" : "answered by a transport error");
        std::vector<std::string> first, second;
        std::shared_ptr<platform::net::URLSessionDataTask> again;
        auto a = std::dynamic_pointer_cast<scripted::DataTask>(
            validator->validate(request(), [&](const std::optional<platform::Error>& e) {
                first.push_back(e ? e->domain + " " + std::to_string(e->code) : "ok");
                again = validator->validate(request(), [&second](const std::optional<platform::Error>& e) {
                    second.push_back(e ? e->domain + " " + std::to_string(e->code) : "ok");
                });
            }));
        if (byResponse)
            session()->respond(a, 200);
        else
            session()->complete(a, platform::Error(platform::kURLErrorDomain, -1004, "refused"));
        settle();
        ASSERT_TRUE(again);
        EXPECT_EQ(first, std::vector<std::string>{byResponse ? "ok" : "NSURLErrorDomain -1004"});
        EXPECT_TRUE(second.empty()) << "the first check's end is not the second's answer";
        session()->respond(std::dynamic_pointer_cast<scripted::DataTask>(again), 404);
        settle();
        EXPECT_EQ(second, std::vector<std::string>{"InvalidLink 404"});
        EXPECT_EQ(first.size(), 1u);
    }
}
