#include <gtest/gtest.h>

#include "platform/log/log.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(Log, DebugLinesAreQuotedOnStdout) {
  CaptureStdout();
  platform::log::debug("Index not found for model");
  platform::log::debug("say \"hi\"\nnext");
  EXPECT_EQ(GetCapturedStdout(), "\"Index not found for model\"\n\"say \\\"hi\\\"\\nnext\"\n");
}

TEST(Log, FormattedLogGoesToStderrWithATimestamp) {
  CaptureStderr();
  platform::log::nslog("Error while moving downloaded file to destination path:");
  const std::string out = GetCapturedStderr();
  EXPECT_TRUE(out.ends_with(" Error while moving downloaded file to destination path:\n")) << out;
  EXPECT_EQ(out[4], '-');  // YYYY-MM-DD ...
  EXPECT_NE(out.find("pellamo["), std::string::npos);
}

TEST(Log, TheFacilityWritesErrorsToItsLoggersAndToleratesNoSyslog) {
  CaptureStderr();
  platform::log::error("before any logger");  // no output, no failure
  platform::log::addConsoleLogger();
  platform::log::addConsoleLogger();  // added once only
  platform::log::addSystemLogger();
  platform::log::error("server failed to start");
  const std::string out = GetCapturedStderr();
  EXPECT_EQ(out.find("before any logger"), std::string::npos);
  const auto first = out.find("server failed to start");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("server failed to start", first + 1), std::string::npos);
  EXPECT_NE(out.find("error"), std::string::npos);
}
