// The download manager over a scripted session: the commands, the outcomes
// of the link checks, the transfer events and the restore, with the reports
// and diagnostic lines each one gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "downloads/engine/download_manager.h"
#include "downloads/engine/recording_delegate.h"
#include "downloads/engine/request_validator.h"
#include "downloads/engine/scripted_session.h"
#include "foundation/kt_utility.h"
#include "platform/core/home.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/session_store.h"
#include "platform/store/app_config.h"
#include "platform/system/application.h"
#include "platform/system/local_notification.h"

namespace fs = std::filesystem;
using platform::dispatch::runMainUntil;
using scripted::TaskState;
using V = std::vector<std::string>;

namespace {

// Session identifier for every manager made here; the first test checks that the background
// session's configuration carries it, and the held-file test finds the resume folder under it.
constexpr char kIdentifier[] = "com.Pellamo.DownloadManager.BackgroundSession";
// The link used by most downloads. Its checks are answered by the tests themselves through
// checks()->respond or complete, so the outcome of each check is set by the script.
constexpr char kLink[] = "http://127.0.0.1:9/a.pdf";

// Reads the whole file as bytes. A missing or unreadable file yields an empty string, so a failed
// move shows up as a mismatched text, not as an exception.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A path in the test's own home folder, outside Documents (removed with the home).
std::string scratch(const std::string& name) { return platform::homeDirectory() + "/" + name; }

// Creates or truncates the file, so the same scratch path can be reused for several finished
// downloads in one test.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Captures the console lines written in a scope.
class ConsoleLines {
public:
    // Each instance starts one gtest stdout capture when it is built. Lines are captured from here
    // until the first call to text().
    ConsoleLines() { testing::internal::CaptureStdout(); }
    // GetCapturedStdout ends the capture and can be read only once, so the first call stores the
    // text. Later calls return that same text, and anything printed after the first call is not
    // included.
    std::string text() {
        if (!done_) {
            text_ = testing::internal::GetCapturedStdout();
            done_ = true;
        }
        return text_;
    }
    // Ends the capture even when a test never reads it, so stdout is not left redirected for the
    // following tests.
    ~ConsoleLines() { text(); }

private:
    bool done_ = false;
    std::string text_;
};

// Each test builds its own manager over the scripted world. The delegate records every report as a
// short text such as "started 0 validating", with the record's index and status.
class DownloadManagerScriptedTest : public testing::Test {
protected:
    // Installs the scripted world before any manager exists, so the sessions the manager opens are
    // the scripted ones. The delegate is made fresh, so calls() starts empty.
    void SetUp() override {
        scripted::World::get().install();
        delegate = std::make_shared<RecordingDelegate>();
    }
    // Every report the delegate got must have come on the main thread. Resetting the session
    // factory keeps the next test from reusing this test's scripted sessions.
    void TearDown() override {
        EXPECT_FALSE(delegate->offMainThread()) << "a report arrived off the main thread";
        platform::net::URLSession::setFactory({});
    }

    // The background session exists only once the manager has been created, so `session` must be
    // fetched after create. The optional handler is the one called when the session finishes its
    // background events.
    void makeManager(DownloadManager::CompletionHandler handler = {}) {
        manager = DownloadManager::create(kIdentifier, delegate, std::nullopt, std::move(handler));
        session = scripted::World::get().background();
    }
    // The separate session that runs the link checks as data tasks. Its lastDataTask() is the
    // check most recently made.
    std::shared_ptr<scripted::Session> checks() const { return scripted::World::get().data(); }

    // Lets the session threads and the main queue run until nothing is left.
    void settle() {
        // Three rounds, because work drained from a session can post to the main queue, and
        // main-queue work can start new session work. One round would leave such a second step
        // unrun.
        for (int i = 0; i < 3; ++i) {
            if (session) session->drain();
            if (auto c = checks()) c->drain();
            // A condition that is never true makes this simply turn the main queue for 15 ms.
            runMainUntil([] { return false; }, std::chrono::milliseconds(15));
        }
    }

    // Adds a download and answers its link check.
    KTDownloadModelPtr addAndAnswer(std::optional<int> status, const std::string& name = "a.pdf",
                                    const std::string& link = kLink) {
        // A new record is appended at the end of downloadingArray, so back() is the one just added
        // even when others exist.
        manager->addDownloadTask(name, link);
        auto model = manager->downloadingArray().back();
        // The check is answered with the given status (nullopt is passed through as is), and
        // settle() lets the outcome reach the record.
        checks()->respond(checks()->lastDataTask(), status);
        settle();
        return model;
    }

    // The model holds its transfer through the base task type. The cast fails, giving null, if the
    // task is not a scripted download task.
    std::shared_ptr<scripted::DownloadTask> taskOf(const KTDownloadModelPtr& m) {
        return std::dynamic_pointer_cast<scripted::DownloadTask>(m->task);
    }

    // The session reports `written` of `total` bytes, with the task's own counters agreeing.
    void report(const std::shared_ptr<scripted::DownloadTask>& task, std::int64_t written, std::int64_t total) {
        // The task's own counters are set to the same figures as the report, because the record
        // takes its progress fraction from the counters and its sizes from the report.
        task->received = written;
        task->expected = total;
        session->write(task, written, total);
        settle();
    }

    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<DownloadManager> manager;
    std::shared_ptr<scripted::Session> session;
};

// Builds a URL-domain error. The background-cancel reason and the resume data go into userInfo
// only when given, so a caller can tell "no reason" from reason 0.
platform::Error transferError(std::int64_t code, std::optional<std::int64_t> reason = std::nullopt,
                              std::optional<platform::Bytes> resumeData = std::nullopt) {
    platform::Error e(platform::kURLErrorDomain, code, "transfer error");
    // With this key present, the rows of the rebuild table show different handling by reason:
    // reasons 0 and 1 rebuild the task, and reason 2 only logs.
    if (reason) e.userInfo[platform::net::kURLErrorBackgroundTaskCancelledReasonKey] = *reason;
    if (resumeData) e.userInfo[platform::net::kURLSessionDownloadTaskResumeData] = *resumeData;
    return e;
}

}  // namespace

// A new download is reported as started while its link is checked. Its transfer task is created
// but gets no command until the check answers with a success.
TEST_F(DownloadManagerScriptedTest, AddCreatesAnUnstartedTaskAndChecksTheLink) {
    makeManager();
    EXPECT_EQ(session->configuration().identifier, kIdentifier);
    // The limit is checked as at least ten, so a higher configured value still passes.
    EXPECT_GE(session->configuration().httpMaximumConnectionsPerHost, 10) << "ten downloads from one host run at once";
    ConsoleLines console;
    manager->addDownloadTask("a,b.pdf", kLink);
    ASSERT_EQ(manager->downloadingArray().size(), 1u);
    auto model = manager->downloadingArray()[0];
    EXPECT_EQ(delegate->calls(), V{"started 0 validating"});
    EXPECT_EQ(model->fileName, "a,b.pdf");
    EXPECT_EQ(model->fileURL, kLink);
    EXPECT_EQ(model->destinationPath, "");
    EXPECT_TRUE(model->startTime);
    auto task = taskOf(model);
    ASSERT_TRUE(task);
    // commands() lists every call made on the scripted task in order; an empty list means not even
    // resume was called.
    EXPECT_TRUE(task->commands().empty()) << "the transfer starts only after the check";
    EXPECT_EQ(task->originalRequest()->timeoutInterval, 60.0);
    // The description is encoded so that a name holding a comma comes back intact, with an empty
    // third field for "no destination".
    EXPECT_EQ(DownloadManager::decodeTaskDescription(task->taskDescription()), (V{"a,b.pdf", kLink, ""}));
    auto check = checks()->lastDataTask();
    ASSERT_TRUE(check);
    EXPECT_EQ(model->validationDataTask, check);
    // The check uses a 25 s timeout, while the transfer request above uses 60 s.
    EXPECT_EQ(check->originalRequest()->timeoutInterval, 25.0);
    EXPECT_EQ(check->commands(), V{"resume"});
    EXPECT_NE(console.text().find("\"session manager:<URLSession " + std::string(kIdentifier) + "> url:" + kLink +
                                  " request:"),
              std::string::npos)
        << console.text();
}

// Each row adds a download, answers its check with a status or a request failure, and verifies the
// status, the reports and whether the transfer was resumed. Each record is cancelled at the end of
// its row, so every row works on index 0.
TEST_F(DownloadManagerScriptedTest, OutcomeOfTheFirstCheck) {
    makeManager();
    const struct {
        std::optional<int> status;  // nullopt: the check's request fails
        TaskStatus after;
        V reports;
        bool started;
    } table[] = {
        {200, TaskStatus::downloading, {"started 0 validating"}, true},
        {404, TaskStatus::linkExpired, {"started 0 validating", "invalidLink 0"}, false},
        {500, TaskStatus::linkExpired, {"started 0 validating", "invalidLink 0"}, false},
        {std::nullopt, TaskStatus::failed, {"started 0 validating", "failed 0 NSURLErrorDomain -1001"}, false},
    };
    // delegate->clear() per row keeps the expected reports per row. Every row begins with its own
    // "started 0 validating".
    for (const auto& row : table) {
        delegate->clear();
        manager->addDownloadTask("a.pdf", kLink);
        auto model = manager->downloadingArray().back();
        if (row.status)
            checks()->respond(checks()->lastDataTask(), row.status);
        else
            checks()->complete(checks()->lastDataTask(), transferError(platform::net::kURLErrorTimedOut));
        settle();
        EXPECT_EQ(model->status, row.after);
        EXPECT_EQ(delegate->calls(), row.reports);
        // Only the 200 row starts the transfer. 404 and 500 both count as an expired link, and a
        // failed request marks the record failed with the request's error.
        EXPECT_EQ(taskOf(model)->commands(), row.started ? V{"resume"} : V{});
        // Removing the record keeps index 0 free for the next row's download.
        manager->cancelTaskAtIndex(0);
        settle();
    }
}

// With refuseDataTasks set, the check's data task cannot be created. Each command must then end
// with the record failed with code -1, unless a pause comes first, in which case the pause wins.
TEST_F(DownloadManagerScriptedTest, ACheckThatCannotStartFails) {
    makeManager();
    enum class Command { add, resume, retry, resumeThenPause };
    const struct {
        const char* name;
        Command command;
        TaskStatus after;
        V reports;
    } table[] = {
        {"new download", Command::add, TaskStatus::failed, {"started 0 validating", "failed 0 NSURLErrorDomain -1"}},
        {"resume", Command::resume, TaskStatus::failed, {"resumed 0 validating", "failed 0 NSURLErrorDomain -1"}},
        {"retry", Command::retry, TaskStatus::failed, {"failed 0 NSURLErrorDomain -1"}},
        {"pause before the failure arrives",
         Command::resumeThenPause,
         TaskStatus::paused,
         {"resumed 0 validating", "paused 0 paused"}},
    };
    // refuseDataTasks is switched off while the row prepares its record, so the preparing check
    // works, and on just before the command under test.
    auto& world = scripted::World::get();
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        world.refuseDataTasks = false;
        KTDownloadModelPtr model;
        if (row.command != Command::add) {
            model = addAndAnswer(200);
            manager->pauseDownloadTaskAtIndex(0);
        }
        delegate->clear();
        // From here no check can be made, so the command below has no data task to attach.
        world.refuseDataTasks = true;
        switch (row.command) {
            case Command::add:
                manager->addDownloadTask("a.pdf", kLink);
                model = manager->downloadingArray()[0];
                break;
            case Command::resume:
                manager->resumeDownloadTaskAtIndex(0);
                break;
            case Command::retry:
                manager->retryDownloadTaskAtIndex(0);
                break;
            case Command::resumeThenPause:
                manager->resumeDownloadTaskAtIndex(0);
                manager->pauseDownloadTaskAtIndex(0);
                break;
        }
        // The record holds no check task once the check could not be made.
        EXPECT_FALSE(model->validationDataTask);
        settle();
        EXPECT_EQ(model->status, row.after);
        EXPECT_EQ(delegate->calls(), row.reports);

        // The record is not stuck: once checks start again, a retry downloads.
        world.refuseDataTasks = false;
        // Proves the refusal left no stuck state: with checks allowed again, a retry makes a
        // check, and its 200 resumes the transfer.
        manager->retryDownloadTaskAtIndex(0);
        checks()->respond(checks()->lastDataTask(), 200);
        settle();
        EXPECT_EQ(model->status, TaskStatus::downloading);
        manager->cancelTaskAtIndex(0);
        settle();
    }
}

// The User-Agent header is set only on requests built when the download is added: the transfer
// request and the first check. A resume's check, made later, carries none.
TEST_F(DownloadManagerScriptedTest, FileHostLinksCarryTheUserAgentOnlyWhenAdded) {
    makeManager();
    const auto& config = platform::AppConfig::shared();
    ASSERT_FALSE(config.fileHost().empty());
    // The host named anywhere in the text counts, even in the query.
    const std::string link = "http://127.0.0.1:9/get?from=" + config.fileHost();
    auto model = addAndAnswer(200, "a.pdf", link);
    EXPECT_EQ(taskOf(model)->originalRequest()->valueForHTTPHeaderField("User-Agent"), config.userAgent());
    EXPECT_EQ(checks()->lastDataTask()->originalRequest()->valueForHTTPHeaderField("User-Agent"), config.userAgent());

    manager->pauseDownloadTaskAtIndex(0);
    manager->resumeDownloadTaskAtIndex(0);
    // The pause and resume leave the transfer's own request as it was; only the new check lacks
    // the header.
    EXPECT_EQ(checks()->lastDataTask()->originalRequest()->valueForHTTPHeaderField("User-Agent"), std::nullopt);

    addAndAnswer(200, "b.pdf", kLink);
    EXPECT_EQ(checks()->lastDataTask()->originalRequest()->valueForHTTPHeaderField("User-Agent"), std::nullopt);
}

// Pause and resume reports, and the rule that a record already downloading ignores resume and
// retry. A failed transfer is rebuilt into a new task that a retry resumes.
TEST_F(DownloadManagerScriptedTest, PauseResumeAndRetryReports) {
    makeManager();
    auto model = addAndAnswer(200);
    auto task = taskOf(model);
    delegate->clear();

    manager->pauseDownloadTaskAtIndex(0);
    // A second pause on a paused record neither reports nor sends another suspend to the task.
    manager->pauseDownloadTaskAtIndex(0);  // already paused: nothing
    EXPECT_EQ(delegate->calls(), V{"paused 0 paused"});
    EXPECT_EQ(task->commands(), (V{"resume", "suspend"}));

    // A resume reports twice: at once, then after its check.
    manager->resumeDownloadTaskAtIndex(0);
    // The resume sets the status to validating at once, before its check answers; the 206 then
    // counts as a working link.
    EXPECT_EQ(model->status, TaskStatus::validating);
    checks()->respond(checks()->lastDataTask(), 206);
    settle();
    EXPECT_EQ(delegate->calls(), (V{"paused 0 paused", "resumed 0 validating", "resumed 0 downloading"}));
    EXPECT_EQ(task->commands(), (V{"resume", "suspend", "resume"}));

    // A downloading record ignores resume and retry.
    delegate->clear();
    manager->resumeDownloadTaskAtIndex(0);
    manager->retryDownloadTaskAtIndex(0);
    EXPECT_TRUE(delegate->calls().empty());

    // A retry of a failed download reports once, after the check, and starts the rebuilt task.
    session->complete(task, transferError(platform::net::kURLErrorNetworkConnectionLost));
    settle();
    EXPECT_EQ(model->status, TaskStatus::failed);
    auto rebuilt = taskOf(model);
    ASSERT_NE(rebuilt, task);
    delegate->clear();
    manager->retryDownloadTaskAtIndex(0);
    EXPECT_TRUE(delegate->calls().empty());
    checks()->respond(checks()->lastDataTask(), 200);
    settle();
    EXPECT_EQ(delegate->calls(), V{"resumed 0 downloading"});
    EXPECT_EQ(rebuilt->commands(), V{"resume"});
}

// Pausing while a resume's check is in flight cancels that check. An answer that still arrives for
// the cancelled check changes neither the status nor the reports.
TEST_F(DownloadManagerScriptedTest, PauseDuringACheckCancelsIt) {
    makeManager();
    auto model = addAndAnswer(200);
    manager->pauseDownloadTaskAtIndex(0);
    manager->resumeDownloadTaskAtIndex(0);
    auto check = checks()->lastDataTask();
    manager->pauseDownloadTaskAtIndex(0);
    EXPECT_EQ(check->commands(), (V{"resume", "cancel"}));
    delegate->clear();
    checks()->respond(check, 200);  // an answer that raced the cancel
    settle();
    EXPECT_EQ(model->status, TaskStatus::paused);
    EXPECT_TRUE(delegate->calls().empty());
}

// Two rows: the older check's answer is either already queued for the main thread before the pause
// or sent after it. In both, the record stays paused and the transfer only gets suspends.
TEST_F(DownloadManagerScriptedTest, AnOlderCheckNeverUndoesALaterPause) {
    makeManager();
    const struct {
        const char* name;
        bool answerBeforePause;  // the older answer is already on its way to the main queue
    } table[] = {{"answer queued before the pause", true}, {"answer after the pause", false}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        auto model = addAndAnswer(200);
        manager->pauseDownloadTaskAtIndex(0);
        manager->resumeDownloadTaskAtIndex(0);
        auto older = checks()->lastDataTask();
        manager->resumeDownloadTaskAtIndex(0);
        auto newer = checks()->lastDataTask();
        ASSERT_NE(older, newer);
        // Each resume replaces the check in flight, so only the newest check can decide the
        // record's status.
        EXPECT_EQ(older->commands(), (V{"resume", "cancel"})) << "a new check cancels the one in flight";
        if (row.answerBeforePause) {
            checks()->respond(older, 200);
            checks()->drain();
        }
        manager->pauseDownloadTaskAtIndex(0);
        EXPECT_EQ(newer->commands(), (V{"resume", "cancel"}));
        if (!row.answerBeforePause) checks()->respond(older, 200);
        delegate->clear();
        settle();
        EXPECT_EQ(model->status, TaskStatus::paused);
        // The transfer's command list shows resume, the first pause's suspend, and the second
        // pause's suspend, with no resume in between from either check.
        EXPECT_EQ(taskOf(model)->commands(), (V{"resume", "suspend", "suspend"})) << "the transfer never went on";
        EXPECT_TRUE(delegate->calls().empty());
        manager->cancelTaskAtIndex(0);
        settle();
    }
}

// A check that fails on the session's thread just before the user pauses (the
// pause's cancel then finds the check already ended) or starts a newer check
// leaves the record as the user left it: no failure, no alert.
TEST_F(DownloadManagerScriptedTest, ACheckFailingJustBeforeAPauseLeavesThePausedRecord) {
    // In the first row the failing check is the download's first; in the second it is a resume's
    // check. Either way the pause (and, in row two, the new resume) comes after the failure was
    // already queued for the main thread.
    makeManager();
    const struct {
        const char* name;
        bool resumed;  // a newer check is in flight when the old failure arrives
    } table[] = {{"first check, then paused", false}, {"resume check, then paused and resumed again", true}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<scripted::DataTask> failing;
        KTDownloadModelPtr model;
        if (!row.resumed) {
            manager->addDownloadTask("a.pdf", kLink);
            model = manager->downloadingArray().back();
            failing = checks()->lastDataTask();
        } else {
            model = addAndAnswer(200);
            manager->pauseDownloadTaskAtIndex(0);
            manager->resumeDownloadTaskAtIndex(0);
            failing = checks()->lastDataTask();
        }
        // The failure is completed on the check session. drain() below runs that session so the
        // outcome is queued before the pause is given.
        checks()->complete(failing, transferError(platform::net::kURLErrorTimedOut));
        checks()->drain();  // the failure is on its way to the main queue
        manager->pauseDownloadTaskAtIndex(0);
        if (row.resumed) manager->resumeDownloadTaskAtIndex(0);
        delegate->clear();
        settle();
        EXPECT_EQ(model->status, row.resumed ? TaskStatus::validating : TaskStatus::paused);
        EXPECT_TRUE(delegate->calls().empty());
        if (row.resumed) {
            checks()->respond(checks()->lastDataTask(), 200);  // the newer check still decides
            settle();
            EXPECT_EQ(model->status, TaskStatus::downloading);
        }
        manager->cancelTaskAtIndex(0);
        settle();
    }
}

// A broken-link answer to a resume's check cancels the paused transfer so as to produce resume
// data. The data is kept on the record for a later retry, and the record itself stays in the
// array.
TEST_F(DownloadManagerScriptedTest, ResumeCheckAnsweringBrokenLinkKeepsResumeData) {
    makeManager();
    auto model = addAndAnswer(200);
    auto task = taskOf(model);
    task->resumeDataToProduce = platform::Bytes{1, 2, 3};
    manager->pauseDownloadTaskAtIndex(0);
    delegate->clear();
    ConsoleLines console;
    manager->resumeDownloadTaskAtIndex(0);
    checks()->respond(checks()->lastDataTask(), 404);
    settle();
    EXPECT_EQ(model->status, TaskStatus::linkExpired);
    EXPECT_EQ(model->resumeData, (platform::Bytes{1, 2, 3}));
    // The scripted task hands back resumeDataToProduce when asked to cancel with resume data. That
    // is how {1, 2, 3} reaches model->resumeData.
    EXPECT_EQ(task->commands().back(), "cancelByProducingResumeData");
    EXPECT_EQ(delegate->calls(), (V{"resumed 0 validating", "invalidLink 0"}));
    // The cancelled transfer's end is only logged.
    EXPECT_NE(console.text().find("\"Download task cancelled\""), std::string::npos);
    EXPECT_EQ(console.text().find("Download model not found"), std::string::npos);
    EXPECT_EQ(manager->downloadingArray().size(), 1u);

    // Once the link works again, a retry continues from the resume data in a new task.
    manager->retryDownloadTaskAtIndex(0);
    checks()->respond(checks()->lastDataTask(), 200);
    settle();
    auto fresh = taskOf(model);
    ASSERT_NE(fresh, task);
    EXPECT_EQ(fresh->madeFromResumeData, (platform::Bytes{1, 2, 3}));
    EXPECT_EQ(fresh->taskDescription(), task->taskDescription());
    EXPECT_EQ(fresh->commands(), V{"resume"});
    EXPECT_EQ(model->status, TaskStatus::downloading);
}

// After the first broken-link answer the transfer has ended (state completed). Further broken-link
// answers, by resume or retry, must report at once and leave the saved bytes alone.
TEST_F(DownloadManagerScriptedTest, RepeatedBrokenLinkAnswersKeepTheResumeData) {
    makeManager();
    auto model = addAndAnswer(200);
    auto task = taskOf(model);
    task->resumeDataToProduce = platform::Bytes{4, 5, 6};
    manager->pauseDownloadTaskAtIndex(0);
    manager->resumeDownloadTaskAtIndex(0);
    checks()->respond(checks()->lastDataTask(), 404);
    settle();
    ASSERT_EQ(model->resumeData, (platform::Bytes{4, 5, 6}));
    // The cancelled transfer is in the completed state, so later answers cannot cancel it again
    // for more data.
    ASSERT_EQ(task->state(), TaskState::completed);

    // The cancelled transfer has nothing more to give: each further broken-link
    // answer is reported at once and the saved data stays.
    for (bool resume : {false, true, false}) {
        delegate->clear();
        if (resume)
            manager->resumeDownloadTaskAtIndex(0);
        else
            manager->retryDownloadTaskAtIndex(0);
        checks()->respond(checks()->lastDataTask(), 404);
        settle();
        EXPECT_EQ(model->status, TaskStatus::linkExpired);
        EXPECT_EQ(model->resumeData, (platform::Bytes{4, 5, 6}));
        EXPECT_EQ(delegate->calls(), resume ? (V{"resumed 0 validating", "invalidLink 0"}) : V{"invalidLink 0"});
    }
    // Through three more broken-link answers the record still holds the same ended task; none of
    // them built a new one.
    EXPECT_EQ(taskOf(model), task);

    // When the link works again, the transfer goes on from the saved data.
    manager->retryDownloadTaskAtIndex(0);
    checks()->respond(checks()->lastDataTask(), 200);
    settle();
    auto fresh = taskOf(model);
    ASSERT_NE(fresh, task);
    EXPECT_EQ(fresh->madeFromResumeData, (platform::Bytes{4, 5, 6}));
    EXPECT_EQ(fresh->commands(), V{"resume"});
    EXPECT_EQ(model->status, TaskStatus::downloading);
}

// Cancelling during the first check cancels both the check and the never-started transfer, removes
// the record, and reports "canceled" with the index it had.
TEST_F(DownloadManagerScriptedTest, CancelRemovesTheRecordAndItsTransfer) {
    makeManager();
    ConsoleLines console;
    manager->addDownloadTask("a.pdf", kLink);
    auto model = manager->downloadingArray()[0];
    auto check = checks()->lastDataTask();
    manager->cancelTaskAtIndex(0);
    settle();
    EXPECT_TRUE(manager->downloadingArray().empty());
    EXPECT_EQ(delegate->calls(), (V{"started 0 validating", "canceled 0"}));
    // The unstarted transfer got only cancel; it was never resumed.
    EXPECT_EQ(taskOf(model)->commands(), V{"cancel"});
    EXPECT_EQ(check->commands(), (V{"resume", "cancel"}));
    // The logged line comes from the cancelled transfer's end, when the record it would belong to
    // is already gone.
    EXPECT_NE(console.text().find("\"Download model not found\""), std::string::npos);
}

// Text that is not a link, and an empty request, add nothing. Every command on indexes -1, 0 and 5
// of an empty array does nothing and does not crash.
TEST_F(DownloadManagerScriptedTest, IndexesOutsideTheArrayAndBadLinksDoNothing) {
    makeManager();
    manager->addDownloadTask("x.pdf", "not a link");
    manager->addDownloadTask("x.pdf", platform::net::URLRequest());
    EXPECT_TRUE(manager->downloadingArray().empty());
    for (std::int64_t i : {-1, 0, 5}) {
        manager->pauseDownloadTaskAtIndex(i);
        manager->resumeDownloadTaskAtIndex(i);
        manager->retryDownloadTaskAtIndex(i);
        manager->cancelTaskAtIndex(i);
    }
    auto model = addAndAnswer(200);
    const auto checksMade = checks()->dataTasks().size();
    // Breaks the stored link after the download started. The resume below must then make no check,
    // send no report and leave the record paused.
    model->fileURL = "not a link";
    manager->pauseDownloadTaskAtIndex(0);
    delegate->clear();
    manager->resumeDownloadTaskAtIndex(0);
    EXPECT_EQ(model->status, TaskStatus::paused);
    EXPECT_TRUE(delegate->calls().empty());
    EXPECT_EQ(checks()->dataTasks().size(), checksMade);
}

// Runs the commands after the fixture drops its only reference to the delegate. The status changes
// and the removal must still happen.
TEST_F(DownloadManagerScriptedTest, CommandsWorkWithoutADelegate) {
    makeManager();
    // Done after makeManager, so the manager was created with the delegate and loses it only
    // afterwards.
    delegate.reset();
    auto model = addAndAnswer(200);
    EXPECT_EQ(model->status, TaskStatus::downloading);
    manager->pauseDownloadTaskAtIndex(0);
    EXPECT_EQ(model->status, TaskStatus::paused);
    manager->cancelTaskAtIndex(0);
    EXPECT_TRUE(manager->downloadingArray().empty());
    delegate = std::make_shared<RecordingDelegate>();  // for TearDown
}

// The transfer's completion removes the record while its check is still open. The late 200 then
// finds no index, is only logged, and resumes nothing.
TEST_F(DownloadManagerScriptedTest, ALateCheckOutcomeFindsNoRecord) {
    makeManager();
    manager->addDownloadTask("a.pdf", kLink);
    auto model = manager->downloadingArray()[0];
    ConsoleLines console;
    // The transfer ends (and its record leaves) before the check answers.
    session->complete(taskOf(model));
    settle();
    checks()->respond(checks()->lastDataTask(), 200);
    settle();
    EXPECT_NE(console.text().find("\"Index not found for model\""), std::string::npos);
    // No resume reached the ended transfer.
    EXPECT_TRUE(taskOf(model)->commands().empty());
}

// The same name and link added twice make two records with two tasks. A progress write on the
// second is reported with index 1, which shows reports go by task, not by link.
TEST_F(DownloadManagerScriptedTest, TwoAddsOfOneLinkAreTwoDownloads) {
    makeManager();
    auto first = addAndAnswer(200);
    auto second = addAndAnswer(200);
    EXPECT_NE(first, second);
    EXPECT_NE(first->task, second->task);
    delegate->clear();
    session->write(taskOf(second), 10, 100);
    settle();
    EXPECT_EQ(delegate->calls(), V{"progress 1 downloading"});
}

// Two checks of one link are open at once and are answered in either order. Each outcome goes to
// its own record, so the checks are matched by task, not by link.
TEST_F(DownloadManagerScriptedTest, TwoDownloadsOfOneLinkCheckedAtOnceEachGetTheirOutcome) {
    makeManager();
    const struct {
        const char* name;
        std::optional<int> firstStatus, secondStatus;  // nullopt: the check's request fails
        bool firstAnswersFirst;
        TaskStatus first, second;
    } table[] = {
        {"good then broken", 200, 404, true, TaskStatus::downloading, TaskStatus::linkExpired},
        {"broken answers first", 200, 404, false, TaskStatus::downloading, TaskStatus::linkExpired},
        {"both good, second first", 200, 200, false, TaskStatus::downloading, TaskStatus::downloading},
        {"failed and good", std::nullopt, 200, false, TaskStatus::failed, TaskStatus::downloading},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        manager->addDownloadTask("a.pdf", kLink);
        auto firstCheck = checks()->lastDataTask();
        manager->addDownloadTask("a.pdf", kLink);
        auto secondCheck = checks()->lastDataTask();
        auto first = manager->downloadingArray()[0];
        auto second = manager->downloadingArray()[1];
        auto answer = [&](const std::shared_ptr<scripted::DataTask>& check, std::optional<int> status) {
            if (status)
                checks()->respond(check, status);
            else
                checks()->complete(check, transferError(platform::net::kURLErrorTimedOut));
        };
        if (row.firstAnswersFirst) {
            answer(firstCheck, row.firstStatus);
            answer(secondCheck, row.secondStatus);
        } else {
            answer(secondCheck, row.secondStatus);
            answer(firstCheck, row.firstStatus);
        }
        settle();
        EXPECT_EQ(first->status, row.first);
        EXPECT_EQ(second->status, row.second);
        EXPECT_EQ(taskOf(first)->commands(), row.first == TaskStatus::downloading ? V{"resume"} : V{});
        EXPECT_EQ(taskOf(second)->commands(), row.second == TaskStatus::downloading ? V{"resume"} : V{});
        // Cancels the higher index first, so index 0 still names the first record when it is
        // cancelled.
        manager->cancelTaskAtIndex(1);
        manager->cancelTaskAtIndex(0);
        settle();
    }
}

// Sizes and speed come from the reported bytes; the fraction comes from the task's counters.
// Worked: 10,000,000 / 1,048,576 ≈ 9.5367 MB total, 5,000,000 bytes over 10 s = 500,000 B/s ≈
// 488.28 KB/s, and 250 / 1000 = 0.25.
TEST_F(DownloadManagerScriptedTest, ProgressUpdatesTheRecord) {
    makeManager();
    auto model = addAndAnswer(200);
    auto task = taskOf(model);
    // The counters are set to a different ratio than the report (0.25 against 0.5), so the
    // assertion shows which source the fraction uses.
    task->received = 250;
    task->expected = 1000;
    model->startTime = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    delegate->clear();
    session->write(task, 5'000'000, 10'000'000);
    settle();
    EXPECT_EQ(delegate->calls(), V{"progress 0 downloading"});
    EXPECT_EQ(model->file->unit, "MB");
    EXPECT_FLOAT_EQ(model->file->size, 9.5367431640625f);
    EXPECT_EQ(model->speed->unit, "KB");
    EXPECT_NEAR(model->speed->speed, 488.28, 1.0);  // about 10 s of real time
    EXPECT_FLOAT_EQ(model->progress, 0.25f) << "the fraction follows the task's counters";

    ConsoleLines console;
    // A task made directly on the session, never through the manager, so no record owns it and its
    // progress is only logged.
    auto stranger = std::dynamic_pointer_cast<scripted::DownloadTask>(
        session->downloadTaskWithRequest(platform::net::URLRequest(*platform::URL::fromString(kLink))));
    session->write(stranger, 1, 2);
    settle();
    EXPECT_NE(console.text().find("\"Download task not found\""), std::string::npos);
}

// Finished files are moved into Documents or into the destination given at add time, keeping the
// stored name, even one holding a comma.
TEST_F(DownloadManagerScriptedTest, FinishMovesTheFileIntoItsFolder) {
    makeManager();
    const std::string other = KTUtility::baseFilePath() + "/sub";
    fs::create_directories(other);
    auto intoDocuments = addAndAnswer(200, "a,1.pdf");
    // The third argument is the destination folder, stored on the record and in its task
    // description.
    manager->addDownloadTask("b.pdf", kLink, other);
    auto intoOther = manager->downloadingArray().back();
    checks()->respond(checks()->lastDataTask(), 200);
    settle();

    const std::string tmp = scratch("pellamo-finish-a");
    writeFile(tmp, "alpha");
    ConsoleLines console;
    session->finish(taskOf(intoDocuments), tmp);
    session->complete(taskOf(intoDocuments));
    writeFile(tmp + "2", "beta");
    session->finish(taskOf(intoOther), tmp + "2");
    session->complete(taskOf(intoOther));
    settle();
    EXPECT_EQ(readFile(KTUtility::baseFilePath() + "/a,1.pdf"), "alpha");
    EXPECT_EQ(readFile(other + "/b.pdf"), "beta");
    EXPECT_NE(console.text().find("\"directory path = " + other + "/b.pdf\""), std::string::npos);
    EXPECT_TRUE(manager->downloadingArray().empty());
    // Both finishes report index 0: the first finished record leaves the array before the second
    // finishes, so the second has moved down to index 0.
    EXPECT_EQ(delegate->calls(),
              (V{"started 0 validating", "started 1 validating", "finished 0 a,1.pdf", "finished 0 b.pdf"}));
}

// The name is taken when the file arrives, so the new file is stored as "movie(1).mp4", the older
// file is left as it was, and the finish report gives the name actually used.
TEST_F(DownloadManagerScriptedTest, ATakenNameGivesTheFileACollisionFreeName) {
    makeManager();
    auto model = addAndAnswer(200, "movie.mp4");
    writeFile(KTUtility::baseFilePath() + "/movie.mp4", "older");
    const std::string tmp = scratch("pellamo-finish-b");
    writeFile(tmp, "newer");
    delegate->clear();
    session->finish(taskOf(model), tmp);
    session->complete(taskOf(model));
    settle();
    EXPECT_EQ(readFile(KTUtility::baseFilePath() + "/movie.mp4"), "older");
    EXPECT_EQ(readFile(KTUtility::baseFilePath() + "/movie(1).mp4"), "newer");
    EXPECT_EQ(delegate->calls(), V{"finished 0 movie(1).mp4"});
}

// A name with a path separator stays in Documents: the assertion shows "../escape.pdf" stored as
// ".._escape.pdf", and nothing is written in the parent folder.
TEST_F(DownloadManagerScriptedTest, FileNamesNeverLeaveTheirFolder) {
    makeManager();
    auto model = addAndAnswer(200, "../escape.pdf");
    const std::string tmp = scratch("pellamo-finish-c");
    writeFile(tmp, "data");
    session->finish(taskOf(model), tmp);
    session->complete(taskOf(model));
    settle();
    EXPECT_FALSE(fs::exists(fs::path(KTUtility::baseFilePath()).parent_path() / "escape.pdf"));
    EXPECT_EQ(readFile(KTUtility::baseFilePath() + "/.._escape.pdf"), "data");
}

// A destination folder that does not exist. The first half sets rescuePath so the delegate takes
// the report; the second marks that report as not taken.
TEST_F(DownloadManagerScriptedTest, MissingDestinationFolder) {
    makeManager();
    const std::string gone = KTUtility::baseFilePath() + "/gone";
    const std::string tmp = scratch("pellamo-finish-d");
    const std::string rescued = scratch("pellamo-rescued");

    // A delegate that takes the report gets it on the session's thread and deals with the file.
    delegate->rescuePath = rescued;
    manager->addDownloadTask("a.pdf", kLink, gone);
    auto first = manager->downloadingArray().back();
    writeFile(tmp, "one");
    session->finish(taskOf(first), tmp);
    settle();
    EXPECT_EQ(delegate->last(), "destinationMissing 0");
    // The destination-missing report is made on the session's thread, before any hop to the main
    // queue. TearDown's check covers only the recorded calls, and this report is not among them.
    EXPECT_FALSE(delegate->destinationReportOnMainThread());
    EXPECT_EQ(readFile(rescued), "one");
    manager->cancelTaskAtIndex(0);

    // Without it: the failed report with FolderDoesNotExist, and the file is kept in Documents.
    delegate->missing = {"destinationMissing"};
    delegate->clear();
    manager->addDownloadTask("b.pdf", kLink, gone);
    auto second = manager->downloadingArray().back();
    writeFile(tmp, "two");
    session->finish(taskOf(second), tmp);
    session->complete(taskOf(second));
    settle();
    // Without the delegate's handling, a failed report with domain FolderDoesNotExist and code 404
    // comes first. Then the finish, with the file kept in Documents and the record's destination
    // cleared.
    EXPECT_EQ(delegate->calls(), (V{"started 0 validating", "failed 0 FolderDoesNotExist 404", "finished 0 b.pdf"}));
    EXPECT_EQ(readFile(KTUtility::baseFilePath() + "/b.pdf"), "two");
    EXPECT_EQ(second->destinationPath, "");
}

// Each row ends a downloading transfer with an error. Rows without a log line expect a new task,
// built from the resume data when there is some, else from the original link; a row with a log
// line expects the same task to be kept.
TEST_F(DownloadManagerScriptedTest, InterruptedAndFailedTransfersAreRebuilt) {
    makeManager();
    const struct {
        const char* name;
        platform::Error error;
        bool fromResumeData;
        TaskStatus status;  // after; downloading = unchanged
        V reports;
        const char* line;
    } table[] = {
        {"quit with resume data",
         transferError(-999, 0, platform::Bytes{7}),
         true,
         TaskStatus::downloading,
         {"populated 1"},
         nullptr},
        {"background off, no resume data",
         transferError(-999, 1),
         false,
         TaskStatus::downloading,
         {"populated 1"},
         nullptr},
        {"no resources, cancelled",
         transferError(-999, 2),
         false,
         TaskStatus::downloading,
         {},
         "Download task cancelled"},
        {"failed with resume data",
         transferError(-1005, std::nullopt, platform::Bytes{9, 9}),
         true,
         TaskStatus::failed,
         {"failed 0 NSURLErrorDomain -1005"},
         nullptr},
        {"failed without resume data",
         transferError(-1005),
         false,
         TaskStatus::failed,
         {"failed 0 NSURLErrorDomain -1005"},
         nullptr},
    };
    // Each row adds its own record and cancels it at the end, so every row works on index 0 with a
    // fresh task.
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        auto model = addAndAnswer(200);
        auto old = taskOf(model);
        delegate->clear();
        ConsoleLines console;
        session->complete(old, row.error);
        settle();
        EXPECT_EQ(model->status, row.status);
        EXPECT_EQ(delegate->calls(), row.reports);
        if (row.line) {
            EXPECT_NE(console.text().find(row.line), std::string::npos);
            // The reason-2 cancel is only logged: the record keeps its old task and status, and
            // gets no report.
            EXPECT_EQ(taskOf(model), old);
        } else {
            auto fresh = taskOf(model);
            ASSERT_NE(fresh, old);
            // A rebuilt task gets no resume until a resume or a retry; it keeps the old
            // description, so restore would still read the name, link and destination.
            EXPECT_TRUE(fresh->commands().empty()) << "a rebuilt task waits for a resume or a retry";
            EXPECT_EQ(fresh->taskDescription(), old->taskDescription());
            if (row.fromResumeData)
                EXPECT_EQ(fresh->madeFromResumeData,
                          row.error.info<platform::Bytes>(platform::net::kURLSessionDownloadTaskResumeData));
            else
                EXPECT_EQ(fresh->originalRequest()->url->absoluteString(), kLink);
        }
        manager->cancelTaskAtIndex(0);
        settle();
    }
}

// Restore makes records from the tasks the session still holds, with no reports. Of the six tasks,
// the two whose descriptions lack three fields are left out, leaving four records.
TEST_F(DownloadManagerScriptedTest, RestoreRebuildsRecordsWithoutReports) {
    auto pending = [](TaskState state, const std::string& description) {
        auto t = std::make_shared<scripted::DownloadTask>(100, std::nullopt);
        t->setState(state);
        t->setTaskDescription(description);
        return t;
    };
    // Plain comma-joined text and encodeTaskDescription output are both read. Running maps to
    // downloading, suspended to paused, and completed and canceling both to failed.
    scripted::World::get().pendingForNextSession = {
        pending(TaskState::running, "a.pdf,http://127.0.0.1/a.pdf,"),
        pending(TaskState::suspended, DownloadManager::encodeTaskDescription("b,c.zip", "http://h/x?a,b", "/tmp")),
        pending(TaskState::running, "short,description"),
        pending(TaskState::running, ""),
        pending(TaskState::completed, "d.mp4,http://h/d.mp4,"),
        pending(TaskState::canceling, "e.mp4,http://h/e.mp4,"),
    };
    ConsoleLines console;
    makeManager();
    const auto& array = manager->downloadingArray();
    // Four records: the "short,description" task and the empty one make none.
    ASSERT_EQ(array.size(), 4u);
    const struct {
        const char *name, *link, *destination;
        TaskStatus status;
    } expected[] = {
        {"a.pdf", "http://127.0.0.1/a.pdf", "", TaskStatus::downloading},
        {"b,c.zip", "http://h/x?a,b", "/tmp", TaskStatus::paused},
        {"d.mp4", "http://h/d.mp4", "", TaskStatus::failed},
        {"e.mp4", "http://h/e.mp4", "", TaskStatus::failed},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(array[i]->fileName, expected[i].name);
        EXPECT_EQ(array[i]->fileURL, expected[i].link);
        EXPECT_EQ(array[i]->destinationPath, expected[i].destination);
        EXPECT_EQ(array[i]->status, expected[i].status);
        EXPECT_TRUE(array[i]->startTime);
        EXPECT_TRUE(array[i]->task);
    }
    settle();
    EXPECT_TRUE(delegate->calls().empty());
    // The console line lists the pending tasks as the session describes them, and the first task
    // made here appears first.
    EXPECT_NE(console.text().find("\"KTDownloadManager: pending tasks (<Task 100"), std::string::npos);

    // A transfer that had already ended starts over from its link when retried.
    auto ended = array[2]->task;
    // Index 2 is the record restored from the completed task. Its retry cannot go on from that
    // task, so a new task is made from the stored link.
    manager->retryDownloadTaskAtIndex(2);
    checks()->respond(checks()->lastDataTask(), 200);
    settle();
    auto fresh = taskOf(array[2]);
    ASSERT_NE(fresh, ended);
    EXPECT_EQ(fresh->originalRequest()->url->absoluteString(), "http://h/d.mp4");
    EXPECT_EQ(fresh->commands(), V{"resume"});
}

namespace {

// The speed in bytes per second that a record shows.
double bytesPerSecond(const KTDownloadModel& model) {
    // Turns the shown speed back into bytes per second. A missing speed or an unknown unit gives
    // -1, which fails any EXPECT_NEAR against a positive value.
    const std::map<std::string, double> unit = {{"Bytes", 1}, {"KB", 1024}, {"MB", 1 << 20}, {"GB", 1 << 30}};
    if (!model.speed || !unit.count(model.speed->unit)) return -1;
    return model.speed->speed * unit.at(model.speed->unit);
}

}  // namespace

// Worked: (250 MB − 50 MB) / 100 s = 2 MB/s, and (1000 − 250) MB / 2 MB/s = 375 s = 6 min 15 s.
// Counting all 250 MB would give 2.5 MB/s and 300 s (5 min), so the minutes check tells the two
// apart.
TEST_F(DownloadManagerScriptedTest, SpeedAfterAResumeRetryOrRestartCountsOnlyTheNewBytes) {
    // 50 MB of 1,000 MB were written before the transfer went on; 100 s later (long beside the
    // time the test itself takes) the session reports 250 MB: 2 MB/s, and the 750 MB left take
    // 375 s.
    constexpr std::int64_t MB = 1 << 20, before = 50 * MB, after = 250 * MB, total = 1000 * MB;
    // Reports 50 MB before the pause, so the task's counters hold 50 MB when the resume's 206 lets
    // the transfer go on.
    const auto resumed = [&] {
        makeManager();
        auto model = addAndAnswer(200);
        report(taskOf(model), before, total);
        manager->pauseDownloadTaskAtIndex(0);
        manager->resumeDownloadTaskAtIndex(0);
        checks()->respond(checks()->lastDataTask(), 206);
        settle();
        return model;
    };
    // The failure with resume data gives a rebuilt task. Its counters are set to 50 MB before the
    // retry, as a task rebuilt from resume data would start from the bytes already written.
    const auto retried = [&] {
        makeManager();
        auto model = addAndAnswer(200);
        session->complete(taskOf(model), transferError(-1005, std::nullopt, platform::Bytes{1}));
        settle();
        // The rebuilt task holds what the failed one had written.
        taskOf(model)->received = before;
        taskOf(model)->expected = total;
        manager->retryDownloadTaskAtIndex(0);
        checks()->respond(checks()->lastDataTask(), 200);
        settle();
        return model;
    };
    // A running task with 50 MB written is left in the session, so the manager made next restores
    // it already downloading.
    const auto restarted = [&] {
        auto running = std::make_shared<scripted::DownloadTask>(100, std::nullopt);
        running->setState(TaskState::running);
        running->setTaskDescription("a.pdf,http://127.0.0.1/a.pdf,");
        running->received = before;
        running->expected = total;
        scripted::World::get().pendingForNextSession = {running};
        makeManager();
        return manager->downloadingArray().at(0);
    };
    // Each entry builds a new manager and returns a record already downloading with 50 MB counted.
    // The loop then moves its start time back 100 s and reports 250 MB.
    const std::pair<const char*, std::function<KTDownloadModelPtr()>> table[] = {
        {"resume", resumed}, {"retry", retried}, {"restart", restarted}};
    for (const auto& [name, goOn] : table) {
        SCOPED_TRACE(name);
        auto model = goOn();
        ASSERT_EQ(model->status, TaskStatus::downloading);
        ASSERT_TRUE(model->startTime);
        *model->startTime -= std::chrono::seconds(100);
        // report() sets the counters to 250 MB as well, so only the speed base taken when the
        // transfer went on can make the difference.
        report(taskOf(model), after, total);
        EXPECT_EQ(model->speed->unit, "MB");
        // Allows 1% either way, room for the real time the test itself spends beyond the 100 s.
        EXPECT_NEAR(bytesPerSecond(*model), 2.0 * MB, 0.02 * MB);
        ASSERT_TRUE(model->remainingTime);
        EXPECT_EQ(model->remainingTime->hours, 0);
        EXPECT_EQ(model->remainingTime->minutes, 6);
        EXPECT_NEAR(model->remainingTime->seconds, 15, 1);
        // Emptied so that a later session start does not restore the restart row's task again.
        scripted::World::get().pendingForNextSession.clear();
        manager->cancelTaskAtIndex(0);
        settle();
    }
}

// A progress report that lands after a pause updates the sizes but keeps the speed and time left
// from the last report made while downloading. Worked: 600 MB in 300 s = 2 MB/s, and 400 MB left /
// 2 MB/s = 200 s = 3 min 20 s.
TEST_F(DownloadManagerScriptedTest, AReportAfterAPauseKeepsTheLastSpeedAndTimeLeft) {
    constexpr std::int64_t MB = 1 << 20, total = 1000 * MB, written = 600 * MB;
    makeManager();
    auto model = addAndAnswer(200);
    // A steady 2 MB/s for 300 s: 600 MB written, 400 MB left, 200 s.
    *model->startTime -= std::chrono::seconds(300);
    report(taskOf(model), written, total);
    ASSERT_NEAR(bytesPerSecond(*model), 2.0 * MB, 0.02 * MB);
    // Copies are kept because the record's optional fields are compared after the next report.
    const Speed speed = *model->speed;
    const RemainingTime left = *model->remainingTime;
    EXPECT_EQ(left.minutes, 3);
    EXPECT_NEAR(left.seconds, 20, 1);

    // The report that was on its way when the user paused: the sizes follow it, the speed and the
    // time left stay those of the last report while downloading.
    manager->pauseDownloadTaskAtIndex(0);
    // 300,000 more bytes arrive after the pause; they would change the speed if it were worked out
    // again.
    report(taskOf(model), written + 300'000, total);
    EXPECT_EQ(model->status, TaskStatus::paused);
    ASSERT_TRUE(model->speed);
    EXPECT_EQ(model->speed->speed, speed.speed);
    EXPECT_EQ(model->speed->unit, speed.unit);
    ASSERT_TRUE(model->remainingTime);
    EXPECT_EQ(model->remainingTime->seconds, left.seconds);
    EXPECT_EQ(model->remainingTime->minutes, left.minutes);
    // Worked: (629,145,600 + 300,000) / 1,048,576 ≈ 600.29 MB, so the downloaded size does follow
    // the late report.
    EXPECT_FLOAT_EQ(model->downloadedFile->size, (written + 300'000) / double(MB));
    EXPECT_EQ(delegate->last(), "progress 0 paused");
}

// With no pending tasks, the restore log shows an empty list and no record is made.
TEST_F(DownloadManagerScriptedTest, AnEmptySessionRestoresNothing) {
    ConsoleLines console;
    makeManager();
    EXPECT_TRUE(manager->downloadingArray().empty());
    EXPECT_NE(console.text().find("\"KTDownloadManager: pending tasks ()\""), std::string::npos);
}

// Each finish of background events calls the completion handler once on the main queue.
// Invalidation, with or without an error, is only logged.
TEST_F(DownloadManagerScriptedTest, BackgroundEventsCallTheHandlerOnTheMainQueue) {
    int calls = 0;
    bool onMain = true;
    // onMain stays true only if every call ran on the main thread; one call elsewhere makes it
    // false for good.
    makeManager([&] {
        ++calls;
        onMain = onMain && platform::dispatch::isMainThread();
    });
    ConsoleLines console;
    session->finishEvents();
    session->finishEvents();
    settle();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(onMain);
    // A null error is logged as "(null)", and an error by its description text.
    session->invalidate(std::nullopt);
    session->invalidate(platform::Error("D", 1, "gone away"));
    settle();
    EXPECT_NE(console.text().find("\"session invalidated: (null)\""), std::string::npos);
    EXPECT_NE(console.text().find("\"session invalidated: gone away\""), std::string::npos);
    EXPECT_NE(console.text().find("\"All tasks are finished\""), std::string::npos);
}

// Without a handler the event finish is only logged, and nothing is called.
TEST_F(DownloadManagerScriptedTest, BackgroundEventsWithoutAHandlerOnlyLog) {
    makeManager();
    ConsoleLines console;
    session->finishEvents();
    settle();
    EXPECT_NE(console.text().find("\"All tasks are finished\""), std::string::npos);
}

// In the active and inactive states nothing is presented; in the background each call presents one
// notification.
TEST_F(DownloadManagerScriptedTest, NotificationOnlyInTheBackground) {
    makeManager();
    std::vector<platform::system::LocalNotification> shown;
    platform::system::setNotificationPresenter([&](const auto& n) { shown.push_back(n); });
    auto& state = platform::system::ApplicationStateCenter::shared();
    // The presenter set above catches every notification the manager would show, so an empty list
    // means none was presented.
    for (auto s : {platform::system::ApplicationState::active, platform::system::ApplicationState::inactive}) {
        state.setState(s);
        manager->presentNotificationForDownload("حسنا", "تم اكتمال التحميل");
    }
    EXPECT_TRUE(shown.empty());
    state.setState(platform::system::ApplicationState::background);
    manager->presentNotificationForDownload("حسنا", "تم اكتمال التحميل");
    manager->presentNotificationForDownload("حسنا", "تم اكتمال التحميل");
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& n : shown) {
        EXPECT_EQ(n.alertBody, "تم اكتمال التحميل");
        EXPECT_EQ(n.alertAction, "حسنا");
        EXPECT_EQ(n.soundName, platform::system::kLocalNotificationDefaultSoundName);
        EXPECT_EQ(n.applicationIconBadgeNumber, 1);
    }
    // Two notifications each carry badge 1, and the app's badge stays 1, not 2.
    EXPECT_EQ(platform::system::applicationIconBadgeNumber(), 1);
    platform::system::setNotificationPresenter({});
    state.setState(platform::system::ApplicationState::active);
}

// The destination is a plain file, so the move fails. The error is reported as failed with the
// POSIX code, the finish is still reported, and the file is kept in Documents with the record's
// destination cleared.
TEST_F(DownloadManagerScriptedTest, AFailedMoveIsReportedAndTheFileKept) {
    makeManager();
    // The destination is a file, not a folder: the move into it fails.
    const std::string notAFolder = KTUtility::baseFilePath() + "/plain";
    writeFile(notAFolder, "x");
    manager->addDownloadTask("a.pdf", kLink, notAFolder);
    auto model = manager->downloadingArray().back();
    checks()->respond(checks()->lastDataTask(), 200);
    settle();
    const std::string tmp = scratch("pellamo-finish-e");
    writeFile(tmp, "kept");
    delegate->clear();
    ConsoleLines console;
    session->finish(taskOf(model), tmp);
    session->complete(taskOf(model));
    settle();
    EXPECT_NE(console.text().find("\"Error while moving downloaded file to destination path:"), std::string::npos);
    // 20 is ENOTDIR on Linux, the error for a path part that is not a directory.
    EXPECT_EQ(delegate->calls(), (V{"failed 0 NSPOSIXErrorDomain 20", "finished 0 a.pdf"}));
    EXPECT_EQ(readFile(KTUtility::baseFilePath() + "/a.pdf"), "kept");
    EXPECT_EQ(model->destinationPath, "");
}

namespace {

// Builds n copies of piece. Used for names whose byte length must pass the file-system limit.
std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Makes an entry that cannot be written (root ignores permissions) until destroyed.
class Immutable {
public:
    // Runs chattr through the shell. ok() is true only when the command exits with status 0;
    // without that, the test asserts and stops.
    explicit Immutable(std::string path) : path_(std::move(path)) {
        ok_ = std::system(("chattr +i '" + path_ + "'").c_str()) == 0;
    }
    // Always clears the flag, even when setting it failed, so the entry is left writable.
    ~Immutable() { std::system(("chattr -i '" + path_ + "'").c_str()); }
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

}  // namespace

// Names longer than the file system takes are shortened to fit, keeping the
// extension; the record follows the name the file got.
TEST_F(DownloadManagerScriptedTest, LongNamesAreShortenedToFitTheirFolder) {
    // Worked, against a 255-byte name limit: 300 a + ".txt" = 304 bytes is cut to 251 + 4 = 255.
    // An Arabic letter takes 2 UTF-8 bytes, so 125 × 2 + 4 = 254 fits, while 126 would be 256. 250
    // x + ".bin" = 254 fits alone, but with "(1)" it is 248 + 3 + 4 = 255.
    makeManager();
    const std::string other = KTUtility::baseFilePath() + "/long-destination";
    fs::create_directories(other);
    // This name fits by itself, but the file written here takes it, so the download must add "(1)"
    // and then shorten to stay within the limit.
    const std::string fitsAlone = repeat("x", 250) + ".bin";
    writeFile(KTUtility::baseFilePath() + "/" + fitsAlone, "older");
    const struct {
        const char* what;
        std::string name, destination, expected;
    } cases[] = {
        {"304 bytes of ASCII", repeat("a", 300) + ".txt", "", repeat("a", 251) + ".txt"},
        {"130 Arabic letters", repeat("\u0645", 130) + ".bin", "", repeat("\u0645", 125) + ".bin"},
        {"fits until (1) is added", fitsAlone, "", repeat("x", 248) + "(1).bin"},
        {"in its own destination folder", repeat("b", 300) + ".mp4", other, repeat("b", 251) + ".mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager->addDownloadTask(c.name, kLink, c.destination);
        auto model = manager->downloadingArray().back();
        checks()->respond(checks()->lastDataTask(), 200);
        settle();
        const std::string tmp = scratch("pellamo-finish-long");
        writeFile(tmp, c.what);
        delegate->clear();
        session->finish(taskOf(model), tmp);
        session->complete(taskOf(model));
        settle();
        // An empty destination means Documents; the record's destination stays as given, empty or
        // not.
        const std::string folder = c.destination.empty() ? KTUtility::baseFilePath() : c.destination;
        EXPECT_EQ(readFile(folder + "/" + c.expected), c.what);
        EXPECT_EQ(delegate->calls(), V{"finished 0 " + c.expected});
        EXPECT_EQ(model->destinationPath, c.destination);
    }
    EXPECT_EQ(readFile(KTUtility::baseFilePath() + "/" + fitsAlone), "older");
}

// A finished file that no folder takes is held by its record, which stays
// failed; it is never reported as finished.
TEST_F(DownloadManagerScriptedTest, AFileNoFolderTakesIsHeldAndTheRecordFails) {
    // Documents is made immutable while the file arrives, so no entry can be created there. The
    // file then goes into resume data held by a rebuilt task, and the record fails without a
    // finish report.
    makeManager();
    auto model = addAndAnswer(200, "held.bin");
    auto old = taskOf(model);
    const std::string tmp = scratch("pellamo-finish-held");
    writeFile(tmp, "the whole file");
    delegate->clear();
    {
        // The scope ends before the assertions, so the folder is writable again for the rest of
        // the test and for later tests.
        Immutable documents(KTUtility::baseFilePath());
        ASSERT_TRUE(documents.ok()) << "chattr is needed for this test";
        session->finish(old, tmp);
        session->complete(old);
        settle();
    }
    ASSERT_EQ(delegate->calls().size(), 1u) << ::testing::PrintToString(delegate->calls());
    // rfind with start 0 checks that the text begins with the prefix; the POSIX code itself is not
    // fixed by the test.
    EXPECT_EQ(delegate->calls()[0].rfind("failed 0 NSPOSIXErrorDomain ", 0), 0u) << delegate->calls()[0];
    ASSERT_EQ(manager->downloadingArray().size(), 1u);
    EXPECT_EQ(model->status, TaskStatus::failed);
    // The file went with resume data into a new task, which waits for a retry.
    auto fresh = taskOf(model);
    ASSERT_NE(fresh, old);
    ASSERT_TRUE(fresh->madeFromResumeData);
    // The resume data names a partial file in the "resume" folder of this identifier's session
    // store. That file holds the whole download, so a retry can go on from it.
    const auto info = platform::net::decodeResumeData(*fresh->madeFromResumeData);
    ASSERT_TRUE(info);
    EXPECT_EQ(readFile(info->partialPath), "the whole file");
    EXPECT_EQ(fs::path(info->partialPath).parent_path(),
              fs::path(platform::net::SessionStore::folderFor(kIdentifier)) / "resume");
    EXPECT_EQ(fresh->taskDescription(), old->taskDescription());
    EXPECT_TRUE(fresh->commands().empty());
    fs::remove(info->partialPath);
}
