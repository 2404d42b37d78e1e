// The start-up benchmark itself, in one quick run: it says where both programs
// drew and compares pellamo with the label window.
#include <gtest/gtest.h>

#include "support/local.h"

TEST(StartupBenchmark, RunsBothProgramsOnOneDisplayAndSaysWhich) {
    const std::string out = testsupport::commandOutput("PELLAMO_BENCH_RUNS=1 '" PELLAMO_STARTUP_BENCH "' 2>&1");
    const bool xvfb = std::system("command -v Xvfb >/dev/null 2>&1") == 0;
    EXPECT_NE(out.find(xvfb ? "app-startup: both programs draw on Xvfb display :"
                            : "app-startup: both programs draw offscreen"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("bench: app-startup-label-window = "), std::string::npos) << out;
    EXPECT_NE(out.find("bench: app-startup-vs-label-window = "), std::string::npos) << out;
    EXPECT_NE(out.find(" ratio (goal <= 2)"), std::string::npos) << out;
}
