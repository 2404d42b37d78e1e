// The Wi-Fi transfer as a user meets it: the button in the files tab, the address and port in its
// alert, a browser (headless Chromium) that uploads a file there and downloads another, "تم" that
// stops the server, and the upload listed in the files tab.
#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>
#include <regex>

#include "journey.h"
#include "support/archive_maker.h"
#include "support/test_paths.h"
#include "transfer/ios_http_server.h"

namespace {

using namespace journey;
namespace fs = std::filesystem;

TEST(Journey, WifiTransferWithABrowser) {
    const fs::path home = std::getenv("PELLAMO_HOME");
    const fs::path npm = testsupport::npmDirectory();
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "chromium is missing: run scripts/install-deps.sh";
    ASSERT_TRUE(fs::exists(npm / "node_modules" / "playwright-core")) << "run scripts/install-deps.sh test";
    const std::string served = testsupport::randomBytes(300000, 3), uploaded = testsupport::randomBytes(200000, 4);
    // The alert shows the address of the configured interface: loopback, so that the journey does
    // not depend on the machine's network.
    testsupport::writeFile((home / "config.json").string(), R"({"wifiInterface": "lo"})");
    fs::create_directories(documents() + "/Videos");
    testsupport::writeFile(documents() + "/Videos/clip.bin", served);
    testsupport::writeFile((home / "from-browser.bin").string(), uploaded);

    Program program;
    program.launch();
    ASSERT_TRUE(program.showTab(1));
    auto files = program.files();
    ASSERT_TRUE(files->btnWifi->tap());
    auto alert = program.waitForPresented<platform::ui::AlertController>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "مشاركة الملفات عن طريق الوايفاي");
    std::smatch address;
    const std::string message = alert->message().value_or("");
    ASSERT_TRUE(std::regex_search(message, address, std::regex("http://([0-9.]+):([0-9]+)"))) << message;
    EXPECT_EQ(std::stoi(address[2]), iOSHTTPServer::sharedInstance().httpServer().listeningPort());
    const std::string base = address[0];

    // The browser opens the address of the alert, uploads and downloads, while the program runs on.
    QProcess browser;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    env.insert("NODE_PATH", QString::fromStdString((npm / "node_modules").string()));
    env.insert("HOME", QString::fromStdString(home.string()));
    browser.setProcessEnvironment(env);
    browser.setProcessChannelMode(QProcess::MergedChannels);
    const fs::path saved = home / "downloaded.bin";
    browser.start("node", {PELLAMO_E2E_DIR "/upload_download.cjs", QString::fromStdString(base),
                           QString::fromStdString((home / "from-browser.bin").string()), "Videos", "clip.bin",
                           QString::fromStdString(saved.string())});
    ASSERT_TRUE(runMainQueueUntil(
        [&] { return browser.state() == QProcess::NotRunning || browser.waitForFinished(10); }, 170s));
    const std::string report = browser.readAll().toStdString();
    ASSERT_EQ(browser.exitCode(), 0) << report;
    EXPECT_NE(report.find("\"uploadListed\":true"), std::string::npos) << report;
    EXPECT_EQ(testsupport::readFile(saved.string()), served);
    EXPECT_EQ(testsupport::readFile(documents() + "/from-browser.bin"), uploaded);

    // "تم" stops the server; the files tab lists the upload once it comes on view again (it relists
    // its folder each time it appears, not when the alert closes).
    ASSERT_TRUE(alert->tapAction("تم"));
    ASSERT_TRUE(runMainQueueUntil([&] { return !program.tabs->presentedViewController(); }, 20s));
    EXPECT_FALSE(iOSHTTPServer::sharedInstance().httpServer().isRunning());
    ASSERT_TRUE(program.showTab(0));
    ASSERT_TRUE(program.showTab(1));
    EXPECT_GE(program.fileRow("from-browser.bin"), 0);
}

}  // namespace
