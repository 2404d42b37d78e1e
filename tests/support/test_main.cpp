// Test entry point: every test process gets a fresh, empty home folder
// (PELLAMO_HOME) that is removed when the process ends, and a Qt application
// object so that code using the main queue can be driven.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef PELLAMO_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

namespace {
std::filesystem::path makeHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pellamo-test-XXXXXX").string();
  char* dir = mkdtemp(tmpl.data());
  if (!dir) std::abort();
  return dir;
}
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Where the tests find their scripts and fixtures, and the built helpers.
  if (!std::getenv("PELLAMO_SOURCE_DIR")) setenv("PELLAMO_SOURCE_DIR", PELLAMO_SOURCE_DIR, 1);
  if (!std::getenv("PELLAMO_BINARY_DIR")) setenv("PELLAMO_BINARY_DIR", PELLAMO_BINARY_DIR, 1);

  const std::filesystem::path home = makeHome();
  setenv("PELLAMO_HOME", home.c_str(), 1);

#ifdef PELLAMO_TEST_GUI
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  const int rc = RUN_ALL_TESTS();
  if (!std::getenv("PELLAMO_KEEP_HOME")) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  return rc;
}
