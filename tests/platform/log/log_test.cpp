/*
 * Checks the logging calls. debug() writes each message to stdout in quotes, escaping quotes and
 * newlines. nslog() writes to stderr after a date and process tag. A child process checks that
 * error() writes nothing before a logger is added, that adding the console logger twice still
 * prints the message once, and that adding the system logger does not stop the run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/log/log.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(Log, DebugLinesAreQuotedOnStdout) {
    CaptureStdout();
    platform::log::debug("Index not found for model");
    platform::log::debug("say \"hi\"\nnext");
    // Each message becomes one quoted line: a quote turns into \" and a newline into \n.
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

// Whether anything is written before the first logger is added concerns the
// process's first use of the facility: the calls run in a process of their own.
TEST(Log, TheFacilityWritesErrorsToItsLoggersAndToleratesNoSyslog) {
    // With the "threadsafe" style the child runs the test binary again from the start, so the
    // logging facility begins without loggers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto once = [](const std::string& out) {
        const auto first = out.find("server failed to start");
        return first != std::string::npos && out.find("server failed to start", first + 1) == std::string::npos;
    };
    const auto calls = [] {
        platform::log::error("before any logger");  // no output, no failure
        platform::log::addConsoleLogger();
        platform::log::addConsoleLogger();  // added once only
        platform::log::addSystemLogger();
        platform::log::error("server failed to start");
        std::exit(0);
    };
    // The matcher sees the child's stderr, where the console logger writes; `once` requires
    // exactly one occurrence of the message.
    EXPECT_EXIT(calls(), testing::ExitedWithCode(0),
                testing::AllOf(testing::Not(testing::HasSubstr("before any logger")), testing::Truly(once),
                               testing::HasSubstr("error")));
}
