#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/kt_utility.h"
#include "platform/core/home.h"

namespace fs = std::filesystem;

namespace {
void touch(const fs::path& p) { std::ofstream(p) << "x"; }
}  // namespace

TEST(KTUtility, BaseFilePathIsTheDocumentsFolderOfTheHomeAndIsCreated) {
  const std::string expected = platform::homeDirectory() + "/Documents";
  EXPECT_EQ(KTUtility::baseFilePath(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  // Fixed at the first read.
  setenv("PELLAMO_HOME", "/somewhere/else", 1);
  EXPECT_EQ(KTUtility::baseFilePath(), expected);
}

TEST(KTUtility, DownloadCompletedNotificationName) {
  EXPECT_EQ(KTUtility::DownloadCompletedNotif(), "com.Pellamo.Pellamo.DownloadCompletedNotif");
}

TEST(KTUtility, CollisionFreeNames) {
  const fs::path dir = KTUtility::baseFilePath();
  struct Case {
    std::vector<std::string> present;  // entries ending in '/' are folders
    std::string wanted;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "movie.mp4", "movie.mp4"},
      {{"movie.mp4", "movie(1).mp4"}, "movie.mp4", "movie(2).mp4"},
      {{"movie(1).mp4"}, "movie.mp4", "movie.mp4"},
      {{"README"}, "README", "README(1)"},
      {{"a.tar.gz"}, "a.tar.gz", "a.tar(1).gz"},
      {{"movie(1).mp4"}, "movie(1).mp4", "movie(1)(1).mp4"},
      {{"clip.mp4/"}, "clip.mp4", "clip(1).mp4"},
      {{"فيلم.mkv", "فيلم(1).mkv"}, "فيلم.mkv", "فيلم(2).mkv"},
      {{".hidden"}, ".hidden", ".hidden(1)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = dir / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    for (const auto& e : c.present) {
      if (e.back() == '/') fs::create_directories(folder / e.substr(0, e.size() - 1));
      else touch(folder / e);
    }
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(KTUtility::getUniqueFileNameWithPath((folder / c.wanted).string()), c.expected);
  }
}

TEST(KTUtility, ADanglingLinkTakesItsName) {
  const fs::path folder = fs::path(KTUtility::baseFilePath()) / "links";
  fs::create_directories(folder);
  fs::create_symlink(folder / "nowhere", folder / "a.txt");
  EXPECT_EQ(KTUtility::getUniqueFileNameWithPath((folder / "a.txt").string()), "a(1).txt");
}

TEST(KTUtility, SizeUnits) {
  struct Case {
    std::int64_t bytes;
    const char* unit;
    float value;
  };
  const Case cases[] = {
      {0, "Bytes", 0.0f},
      {1023, "Bytes", 1023.0f},
      {1024, "KB", 1.0f},
      {1048575, "KB", 1023.9990234375f},
      {1048576, "MB", 1.0f},
      {1073741823, "MB", 1024.0f},  // rounds once to float
      {1073741824, "GB", 1.0f},
      {5 * 1073741824LL + 536870912LL, "GB", 5.5f},
      {-5, "Bytes", -5.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(KTUtility::calculateUnit(c.bytes), c.unit);
    EXPECT_EQ(KTUtility::calculateFileSizeInUnit(c.bytes), c.value);
  }
}
