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

#include "foundation/kt_utility.h"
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

}  // namespace

TEST(BrowserEndToEnd, UploadFollowFolderDownload) {
  const char* npmEnv = std::getenv("PELLAMO_NPM_DIR");
  const fs::path npm = npmEnv ? npmEnv : "/opt/pellamo-npm";
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "chromium is missing: run scripts/install-deps.sh";
  ASSERT_EQ(std::system("command -v node >/dev/null"), 0) << "node is missing: run scripts/install-deps.sh";
  ASSERT_TRUE(fs::exists(npm / "node_modules" / "playwright-core")) << "playwright-core is missing from " << npm
                                                                    << ": run scripts/install-deps.sh";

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
  const fs::path saved = home / "downloaded.bin", out = home / "driver.out";
  // No session bus: the browser would otherwise start one of its own and leave it running.
  // No system bus either: other tests start and stop one, and the browser must not depend on it.
  const std::string command = "DBUS_SESSION_BUS_ADDRESS=disabled: DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus "
                              "NODE_PATH='" + (npm / "node_modules").string() +
                              "' HOME='" + home.string() +
                              "' node '" PELLAMO_E2E_DIR "/upload_download.cjs' '" + base + "' '" +
                              (home / "from-browser.bin").string() + "' Videos clip.bin '" + saved.string() +
                              "' > '" + out.string() + "' 2>&1";
  const int rc = std::system(command.c_str());
  iOSHTTPServer::sharedInstance().httpServer().stop();
  const std::string report = slurp(out);
  ASSERT_EQ(rc, 0) << report;

  EXPECT_NE(report.find("\"title\":\"Files from\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"uploadListed\":true"), std::string::npos) << report;
  EXPECT_NE(report.find("\"folderUrl\":\"" + base + "/Videos/\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"folderListsFile\":true"), std::string::npos) << report;
  EXPECT_EQ(slurp(docs / "from-browser.bin"), uploaded);  // the upload, byte for byte
  EXPECT_EQ(slurp(saved), served);                        // the download, byte for byte
}
