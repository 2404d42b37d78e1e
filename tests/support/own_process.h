#pragma once
// For what a process does once (the session bus it chooses, a miss it logs
// once): runs the code in a process of its own, started afresh from this test
// binary, so that it sees neither what earlier tests left behind nor leaves
// anything to later ones. A failed expectation inside fails the test.
#include <gtest/gtest.h>

#include <cstdlib>

#define PELLAMO_EXPECT_IN_OWN_PROCESS(body)                       \
    do {                                                          \
        GTEST_FLAG_SET(death_test_style, "threadsafe");           \
        EXPECT_EXIT(                                              \
            {                                                     \
                body();                                           \
                std::exit(::testing::Test::HasFailure() ? 1 : 0); \
            },                                                    \
            ::testing::ExitedWithCode(0), "");                    \
    } while (0)
