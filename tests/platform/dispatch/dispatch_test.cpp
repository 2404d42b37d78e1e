/*
 * Checks the dispatch layer. Work posted to the main queue from another thread runs on the main
 * thread in posting order once runMainUntil pumps it. Delayed work waits out its delay, semaphores
 * count and time out, and once runs its block a single time across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"

using namespace std::chrono_literals;
namespace d = platform::dispatch;

TEST(Dispatch, MainQueueRunsWorkInOrderOnTheMainThreadFromAnyThread) {
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    std::thread t([&] {
        EXPECT_FALSE(d::isMainThread());
        for (int i = 0; i < 100; ++i)
            d::mainAsync([&, i] {
                if (!d::isMainThread()) allOnMain = false;
                order.push_back(i);
            });
    });
    // After the join all hundred blocks are queued. They run only while runMainUntil drives the
    // main queue on this thread.
    t.join();
    ASSERT_TRUE(d::runMainUntil([&] { return order.size() == 100; }, 5s));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(Dispatch, DelayedWorkWaitsForItsDelay) {
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ran{};
    std::thread t([&] { d::mainAfter(200ms, [&] { ran = std::chrono::steady_clock::now(); }); });
    t.join();
    ASSERT_TRUE(d::runMainUntil([&] { return ran != std::chrono::steady_clock::time_point{}; }, 5s));
    // The bound sits 10 ms under the 200 ms delay, leaving room for timer slack.
    EXPECT_GE(ran - start, 190ms);
}

TEST(Dispatch, SemaphoreSignalsAcrossThreadsAndTimesOut) {
    d::Semaphore s;
    // A default semaphore starts at zero, so the first wait times out.
    EXPECT_FALSE(s.wait(50ms));
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        s.signal();
    });
    EXPECT_TRUE(s.wait(5000ms));
    t.join();
    // Started at 2, it lets two zero-timeout waits through and refuses the third.
    d::Semaphore two(2);
    EXPECT_TRUE(two.wait(0ms));
    EXPECT_TRUE(two.wait(0ms));
    EXPECT_FALSE(two.wait(0ms));
}

TEST(Dispatch, OnceRunsOnceAcrossThreads) {
    d::OnceFlag flag;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { d::once(flag, [&] { ++runs; }); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs, 1);
}
