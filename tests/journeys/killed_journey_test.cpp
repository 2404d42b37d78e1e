// A large download in a program killed with SIGKILL part-way: started again, the program shows the
// row, finishes the file to the byte, and the files tab lists it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

#include "journey.h"

namespace {

using namespace journey;
namespace fs = std::filesystem;

constexpr std::int64_t kSize = 300LL << 20;
constexpr int kSeed = 31;

// The program that is killed: run as a process of its own by the journey below (it does nothing
// in a test run of its own).
TEST(Journey, KilledProgramChild) {
    const char* home = std::getenv("JOURNEY_KILLED_HOME");
    const char* link = std::getenv("JOURNEY_KILLED_LINK");
    if (!home || !link) GTEST_SKIP() << "run by KilledMidDownloadAndStartedAgain";
    setenv("PELLAMO_HOME", home, 1);
    Program program;
    program.launch();
    ASSERT_TRUE(program.showTab(0));
    program.delegate->openURL(app::Application::sharedApplication(), std::string("kestrova0://TQ/") + link, "", {});
    auto question = program.waitForPresented<platform::ui::AlertController>();
    ASSERT_TRUE(question);
    ASSERT_TRUE(question->tapAction("تحميل"));
    runMainQueueUntil([] { return false; }, 300s);  // until killed
}

TEST(Journey, KilledMidDownloadAndStartedAgain) {
    testsupport::HttpServer server;
    server.set("big.bin", "size=" + std::to_string(kSize) + "&seed=" + std::to_string(kSeed) + "&rate=20000000");
    const std::string home = std::string(std::getenv("PELLAMO_HOME")) + "/killed";
    fs::create_directories(home);

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("JOURNEY_KILLED_HOME", QString::fromStdString(home));
    env.insert("JOURNEY_KILLED_LINK", QString::fromStdString(server.url("/file/big.bin")));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("/proc/self/exe", {"--gtest_filter=Journey.KilledProgramChild"});
    ASSERT_TRUE(child.waitForStarted());
    const bool under = runMainQueueUntil([&] { return server.bytesSent("/file/big.bin") > (40LL << 20); }, 120s);
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_TRUE(under) << child.readAll().toStdString();
    EXPECT_LT(server.bytesSent("/file/big.bin"), kSize) << "killed before the end";

    // Started again on the same home folder, at full speed.
    setenv("PELLAMO_HOME", home.c_str(), 1);
    server.set("big.bin", "rate=0");
    Program program;
    program.launch();
    ASSERT_TRUE(program.showTab(0));
    auto& table = *program.downloads()->tableView();
    EXPECT_TRUE(runMainQueueUntil([&] { return table.numberOfRowsInSection(0) == 1; }, 30s)) << "the row is back";
    const std::string path = documents() + "/big.bin";
    ASSERT_TRUE(runMainQueueUntil(
        [&] {
            return table.numberOfRowsInSection(0) == 0 && fs::exists(path) &&
                   fs::file_size(path) == static_cast<std::uintmax_t>(kSize);
        },
        240s));
    EXPECT_EQ(testsupport::sha256OfFile(path), testsupport::patternSha256(kSeed, kSize));
    // The data received before the kill was kept: the last request went on from where it stopped.
    const int requests = server.requestCount("/file/big.bin");
    const std::string range = server.requestHeader("/file/big.bin", requests - 1, "Range");
    EXPECT_EQ(range.rfind("bytes=", 0), 0u) << range;
    EXPECT_NE(range.rfind("bytes=0-", 0), 0u) << range;
    ASSERT_TRUE(program.showTab(1));
    EXPECT_GE(program.fileRow("big.bin"), 0);
}

}  // namespace
