// One end-to-end pass in a real browser: headless Chromium, driven by
// playwright-core, uploads through the page's form, follows a folder link and
// downloads a file; the bytes on disk and in the browser are compared.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "foundation/kt_utility.h"
#include "support/test_paths.h"
#include "transfer/ios_http_server.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// Runs a driver script of tests/e2e-browser with the given arguments; its
// output lands in *report. Fails the test when the tools are missing.
void runDriver(const std::string& script, const std::vector<std::string>& args, int* rc, std::string* report) {
    const fs::path npm = testsupport::npmDirectory();
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "chromium is missing: run scripts/install-deps.sh";
    ASSERT_EQ(std::system("command -v node >/dev/null"), 0) << "node is missing: run scripts/install-deps.sh";
    ASSERT_TRUE(fs::exists(npm / "node_modules" / "playwright-core"))
        << "playwright-core is missing from " << npm << ": run scripts/install-deps.sh";
    const fs::path home = std::getenv("PELLAMO_HOME");
    const fs::path out = home / "driver.out";
    // No session bus: the browser would otherwise start one of its own and leave it running.
    // No system bus either: other tests start and stop one, and the browser must not depend on it.
    std::string command =
        "DBUS_SESSION_BUS_ADDRESS=disabled: DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus "
        "NODE_PATH='" +
        (npm / "node_modules").string() + "' HOME='" + home.string() + "' node '" PELLAMO_E2E_DIR "/" + script + "'";
    for (const auto& a : args) command += " '" + a + "'";
    command += " > '" + out.string() + "' 2>&1";
    *rc = std::system(command.c_str());
    *report = slurp(out);
}

}  // namespace

TEST(BrowserEndToEnd, UploadFollowFolderDownload) {
    const fs::path docs = KTUtility::baseFilePath();
    const fs::path home = std::getenv("PELLAMO_HOME");
    const std::string served = randomBytes(300000, 1), uploaded = randomBytes(200000, 2);
    fs::create_directories(docs / "Videos");
    std::ofstream(docs / "Videos" / "clip.bin", std::ios::binary) << served;
    std::ofstream(home / "from-browser.bin", std::ios::binary) << uploaded;

    iOSHTTPServer::sharedInstance().startServer();
    const auto port = iOSHTTPServer::sharedInstance().httpServer().listeningPort();
    ASSERT_NE(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const fs::path saved = home / "downloaded.bin";
    int rc = -1;
    std::string report;
    runDriver("upload_download.cjs", {base, (home / "from-browser.bin").string(), "Videos", "clip.bin", saved.string()},
              &rc, &report);
    iOSHTTPServer::sharedInstance().httpServer().stop();
    ASSERT_EQ(rc, 0) << report;

    EXPECT_NE(report.find("\"title\":\"Files from\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"uploadListed\":true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"folderUrl\":\"" + base + "/Videos/\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"folderListsFile\":true"), std::string::npos) << report;
    EXPECT_EQ(slurp(docs / "from-browser.bin"), uploaded);  // the upload, byte for byte
    EXPECT_EQ(slurp(saved), served);                        // the download, byte for byte
}

namespace {

// Uploads files of these names through the page's form in the browser, then follows the link of
// each name as the page shows it; the driver's report lands in *report. The files' contents are
// returned; what the link of name i led to is saved as <home>/<tag>-saved/<i>. With
// PELLAMO_SHOTS_DIR set, a picture of the page is left there as <tag>.png.
std::vector<std::string> uploadAndFollow(const std::string& tag, const std::vector<std::string>& names, unsigned seed,
                                         std::string* report) {
    const fs::path home = std::getenv("PELLAMO_HOME");
    const fs::path from = home / tag, saved = home / (tag + "-saved");
    fs::create_directories(from);
    fs::create_directories(saved);
    std::vector<std::string> args, contents;
    for (std::size_t i = 0; i < names.size(); ++i) {
        contents.push_back(randomBytes(5000 + i, seed + unsigned(i)));
        std::ofstream(from / names[i], std::ios::binary) << contents.back();
        args.push_back((from / names[i]).string());
    }
    iOSHTTPServer::sharedInstance().startServer();
    const auto port = iOSHTTPServer::sharedInstance().httpServer().listeningPort();
    EXPECT_NE(port, 0);
    args.insert(args.begin(), {"http://127.0.0.1:" + std::to_string(port), saved.string()});
    if (const char* shots = std::getenv("PELLAMO_SHOTS_DIR"))
        setenv("PELLAMO_E2E_SHOT", (fs::path(shots) / (tag + ".png")).c_str(), 1);
    int rc = -1;
    runDriver("odd_names.cjs", args, &rc, report);
    unsetenv("PELLAMO_E2E_SHOT");
    iOSHTTPServer::sharedInstance().httpServer().stop();
    EXPECT_EQ(rc, 0) << *report;
    return contents;
}

// Each file was stored under its own name, and its link led back to it.
void expectStoredAndFollowed(const std::string& tag, const std::vector<std::string>& names,
                             const std::vector<std::string>& contents) {
    const fs::path saved = fs::path(std::getenv("PELLAMO_HOME")) / (tag + "-saved");
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(slurp(KTUtility::baseFilePath() + "/" + names[i]), contents[i]);  // uploaded whole
        EXPECT_EQ(slurp(saved / std::to_string(i)), contents[i]);                   // and followed back
    }
}

}  // namespace

// Names that uploads can create and that mean something in a link still lead
// to their files.
TEST(BrowserEndToEnd, NamesWithLinkCharactersCanBeFollowed) {
    const std::vector<std::string> names = {"50%off.txt", "a#b.txt", "q?x.txt"};
    std::string report;
    const auto contents = uploadAndFollow("odd", names, 10, &report);
    EXPECT_NE(report.find("\"hrefs\":[\"50%25off.txt\",\"a%23b.txt\",\"q%3Fx.txt\"]"), std::string::npos) << report;
    expectStoredAndFollowed("odd", names, contents);
}

// Arabic names travel both ways as written: the form sends them, the page shows them (not their
// UTF-8 bytes read as a legacy encoding), and their links lead to their files.
TEST(BrowserEndToEnd, ArabicNamesShownAsWritten) {
    const std::vector<std::string> names = {"بطاقة.jpg", "تقرير الشهر.pdf"};
    std::string report;
    const auto contents = uploadAndFollow("wifi-page-arabic", names, 20, &report);
    const std::size_t shownAt = report.find("\"shown\":[");
    ASSERT_NE(shownAt, std::string::npos) << report;
    const std::string shown = report.substr(shownAt, report.find(']', shownAt) - shownAt);
    for (const auto& name : names) EXPECT_NE(shown.find("\"" + name + "\""), std::string::npos) << shown;
    expectStoredAndFollowed("wifi-page-arabic", names, contents);
}
