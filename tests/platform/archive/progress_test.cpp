/*
 * Tests Progress, where a progress made current with pending units adopts the next progress
 * created on that thread as a child worth those units. With 4 total and 2 pending, a child of 10
 * at 5 done adds 2 × 0.5 = 1 unit, giving 0.25. At 10 done the parent reaches 2 of 4, or 0.5.
 * Resigning completes unclaimed pending units, current is per thread, and zero total reads as 0.0.
 */
#include "platform/archive/progress.h"

#include <gtest/gtest.h>

#include <thread>

using platform::archive::Progress;

TEST(Progress, ChildMadeWhileCurrentCountsAsThePendingUnits) {
    auto parent = Progress::progressWithTotalUnitCount(4);
    std::vector<double> seen;
    parent->addFractionObserver([&](Progress&, double f) { seen.push_back(f); }, true);
    parent->becomeCurrentWithPendingUnitCount(2);
    EXPECT_EQ(Progress::currentProgress(), parent);
    auto child = Progress::progressWithTotalUnitCount(10);
    // A second progress made while current takes nothing: the pending units went to the first.
    auto unrelated = Progress::progressWithTotalUnitCount(10);
    unrelated->setCompletedUnitCount(10);
    child->setCompletedUnitCount(5);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.25);
    child->setCompletedUnitCount(10);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.5);
    EXPECT_EQ(parent->completedUnitCount(), 2);
    parent->resignCurrent();
    EXPECT_EQ(Progress::currentProgress(), nullptr);
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.25, 0.5}));
}

TEST(Progress, UnusedPendingUnitsCompleteOnResignAndCurrentIsPerThread) {
    auto p = Progress::progressWithTotalUnitCount(1);
    p->becomeCurrentWithPendingUnitCount(1);
    std::thread([] { EXPECT_EQ(Progress::currentProgress(), nullptr); }).join();
    p->resignCurrent();
    EXPECT_DOUBLE_EQ(p->fractionCompleted(), 1.0);
    EXPECT_DOUBLE_EQ(Progress::progressWithTotalUnitCount(0)->fractionCompleted(), 0.0);
}
