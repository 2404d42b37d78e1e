// Two pellamo processes of one home folder: the second hands its URL to the first, which takes
// it through its URL-scheme entry. A first process started with a URL takes it after launch.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/single_instance.h"
#include "platform/core/home.h"
#include "platform/dispatch/dispatch.h"

using namespace std::chrono_literals;

namespace {

class PellamoProcess {
public:
    explicit PellamoProcess(QStringList args, bool first = false) : first_(first) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("PULSE_PROP_media.role");  // the program puts the players' media role there itself
        process.setProcessEnvironment(env);
        process.start(PELLAMO_EXECUTABLE, args);
        process.waitForStarted();
    }
    ~PellamoProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) process.kill();
            process.waitForFinished(3000);
        }
        if (first_) removeLeftovers();
    }
    // The socket and lock files that a terminated instance leaves behind.
    static void removeLeftovers() {
        std::filesystem::remove(app::SingleInstance::socketPath());
        std::filesystem::remove(app::SingleInstance::lockPath(app::SingleInstance::socketPath()));
    }
    // Waits until the process's standard error holds the text.
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        return platform::dispatch::runMainUntil(
            [&] {
                process.waitForReadyRead(20);
                error += process.readAllStandardError().toStdString();
                return error.find(text) != std::string::npos;
            },
            timeout);
    }
    QProcess process;
    std::string error;

private:
    bool first_;
};

// Runs `pellamo <url>` to its end; its exit status.
int handOver(const std::string& url) {
    PellamoProcess second({QString::fromStdString(url)});
    if (!second.process.waitForFinished(10000)) return -1;
    return second.process.exitCode();
}

bool listening() { return std::filesystem::exists(app::SingleInstance::socketPath()); }

TEST(HandOffProcess, SecondProcessHandsItsURLToTheFirst) {
    PellamoProcess first({}, true);
    ASSERT_TRUE(platform::dispatch::runMainUntil(listening, 10s));

    EXPECT_EQ(handOver("kestrova0://TQ/http://127.0.0.1:9/a%20b.mp4"), 0);
    EXPECT_TRUE(first.waitForError("receivedURL: http://127.0.0.1:9/a%20b.mp4\n")) << first.error;

    EXPECT_EQ(handOver("kestrova0://TW/kestrova0://TQ/abc"), 0);
    EXPECT_TRUE(first.waitForError("receivedURL: abc\n")) << first.error;

    // A link with a space goes on as it is: only the scheme and the host must make a URL.
    EXPECT_EQ(handOver("kestrova0://TQ/http://127.0.0.1:9/a b.mp4"), 0);
    EXPECT_TRUE(first.waitForError("receivedURL: http://127.0.0.1:9/a b.mp4\n")) << first.error;

    // Dropped by the entry (a host in lower case; a text that is no URL): nothing is logged, but
    // the hand-off itself succeeds.
    EXPECT_EQ(handOver("kestrova0://tq/http://127.0.0.1:9/x"), 0);
    EXPECT_EQ(handOver("not a url"), 0);
    EXPECT_EQ(handOver("kestrova0://TQ"), 0);
    EXPECT_TRUE(first.waitForError("receivedURL: kestrova0://TQ\n")) << first.error;
    EXPECT_EQ(first.error.find("receivedURL: http://127.0.0.1:9/x"), std::string::npos);
    EXPECT_EQ(first.error.find("receivedURL: not a url"), std::string::npos);
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST(HandOffProcess, FirstProcessTakesItsOwnURLAfterLaunch) {
    PellamoProcess first({"kestrova0://TW/https://127.0.0.1:9/v.mkv?x=1&y=2"}, true);
    EXPECT_TRUE(first.waitForError("receivedURL: https://127.0.0.1:9/v.mkv?x=1&y=2\n")) << first.error;
    EXPECT_EQ(first.process.state(), QProcess::Running);
    // The tab bar has loaded (before the URL arrived) and found the media role in place.
    const std::string console = first.process.readAllStandardOutput().toStdString();
    EXPECT_EQ(console.find("media role"), std::string::npos) << console;
}

// Processes started together on one home folder: one stays and is the instance, the others hand
// it their (empty) message and end; a later `pellamo <url>` reaches the one that stayed.
TEST(HandOffProcess, ProcessesStartedTogetherLeaveExactlyOneRunning) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        {
            std::vector<std::unique_ptr<PellamoProcess>> started;
            for (int i = 0; i < 3; ++i) started.push_back(std::make_unique<PellamoProcess>(QStringList{}));
            auto finished = [&] {
                int n = 0;
                for (auto& p : started)
                    n += p->process.waitForFinished(0) || p->process.state() == QProcess::NotRunning;
                return n;
            };
            EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return finished() == 2; }, 15s)) << finished();
            PellamoProcess* instance = nullptr;
            for (auto& p : started) {
                if (p->process.state() != QProcess::NotRunning) {
                    instance = p.get();
                } else {
                    EXPECT_EQ(p->process.exitStatus(), QProcess::NormalExit);
                    EXPECT_EQ(p->process.exitCode(), 0) << p->process.readAllStandardError().toStdString();
                }
            }
            ASSERT_NE(instance, nullptr);
            const std::string url = "http://127.0.0.1:9/round" + std::to_string(round) + ".mp4";
            EXPECT_EQ(handOver("kestrova0://TQ/" + url), 0);
            EXPECT_TRUE(instance->waitForError("receivedURL: " + url + "\n")) << instance->error;
            EXPECT_EQ(finished(), 2);
        }  // every process is stopped here
        PellamoProcess::removeLeftovers();
    }
}

// A running instance that takes no messages (stopped here): a second process gives up and ends
// instead of starting as another instance.
TEST(HandOffProcess, ASecondProcessEndsWhenTheRunningOneDoesNotAnswer) {
    PellamoProcess first({}, true);
    ASSERT_TRUE(platform::dispatch::runMainUntil(listening, 10s));
    const pid_t pid = static_cast<pid_t>(first.process.processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};

    PellamoProcess second({"kestrova0://TQ/http://127.0.0.1:9/x.mp4"});
    ASSERT_TRUE(second.process.waitForFinished(30000)) << "the second process started as another instance";
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.process.exitCode(), 0);
    EXPECT_NE(second.process.readAllStandardError().toStdString().find("did not answer"), std::string::npos);
}

TEST(HandOffProcess, WithoutDisplayItSaysSoAndEnds) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
    p.setProcessEnvironment(env);
    p.start(PELLAMO_EXECUTABLE, {});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(p.readAllStandardError().toStdString().find("no display"), std::string::npos);
}

}  // namespace
