#include "platform/dispatch/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"

using namespace std::chrono_literals;
namespace d = platform::dispatch;

namespace {

// Work in steps of a millisecond that stops when told to; steps counts the ones it made.
// How long the application's end may take to stop its workers; the thread sanitizer slows
// every thread's start and end several times over.
#if defined(__SANITIZE_THREAD__)
constexpr auto kQuitBound = std::chrono::seconds(5);
#else
constexpr auto kQuitBound = std::chrono::seconds(1);
#endif

d::Worker::Work steps(std::atomic<int>& count, std::atomic<bool>& stopped, int most = 30000) {
    return [&count, &stopped, most](std::stop_token token) {
        for (int i = 0; i < most; ++i) {
            if (token.stop_requested()) {
                stopped = true;
                return;
            }
            ++count;
            std::this_thread::sleep_for(1ms);
        }
    };
}

}  // namespace

TEST(Worker, RunsJobsInOrderOffTheMainThreadAndDeliversOnTheMainQueue) {
    d::Worker worker("test.order");
    std::vector<int> ran;
    std::atomic<bool> offMain{true};
    std::vector<int> delivered;
    bool deliveredOnMain = true;
    for (int i = 0; i < 20; ++i)
        worker.run(
            [&, i](std::stop_token) {
                if (d::isMainThread() || !worker.isCurrent()) offMain = false;
                ran.push_back(i);
            },
            [&, i] {
                deliveredOnMain = deliveredOnMain && d::isMainThread();
                delivered.push_back(i);
            });
    ASSERT_TRUE(d::runMainUntil([&] { return delivered.size() == 20; }, 5s));
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(deliveredOnMain);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ran[i], i);
        EXPECT_EQ(delivered[i], i);
    }
    EXPECT_FALSE(worker.isCurrent());
}

TEST(Worker, AResultIsDroppedOnceItsOwnerIsGone) {
    // The job ends after its owner: nothing reaches the main queue, and the owner's end waited.
    std::atomic<int> count{0};
    std::atomic<bool> stopped{false};
    bool delivered = false;
    {
        d::Worker worker("test.owner");
        worker.run(steps(count, stopped), [&] { delivered = true; });
        while (count == 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(stopped);  // the owner's end told the job, and waited for it
    d::runMainUntil([] { return false; }, 100ms);
    EXPECT_FALSE(delivered);

    // A result already on its way to the main queue is dropped too.
    delivered = false;
    {
        d::Worker worker("test.owner");
        std::atomic<bool> finished{false};
        worker.run([&](std::stop_token) { finished = true; }, [&] { delivered = true; });
        while (!finished) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);  // the delivery is queued on the main queue by now
    }
    d::runMainUntil([] { return false; }, 100ms);
    EXPECT_FALSE(delivered);
}

TEST(Worker, CancelIsSeenBetweenStepsAndDropsWhatIsQueued) {
    d::Worker worker("test.cancel");
    std::atomic<int> count{0};
    std::atomic<bool> stopped{false};
    bool firstDelivered = false;
    std::atomic<bool> queuedRan{false};
    worker.run(steps(count, stopped), [&] { firstDelivered = true; });
    worker.run([&](std::stop_token) { queuedRan = true; });
    while (count < 5) std::this_thread::sleep_for(1ms);
    worker.cancel();

    // Work given after the cancel runs, and its result arrives.
    bool laterDelivered = false;
    worker.run([](std::stop_token token) { EXPECT_FALSE(token.stop_requested()); }, [&] { laterDelivered = true; });
    ASSERT_TRUE(d::runMainUntil([&] { return laterDelivered; }, 5s));
    EXPECT_TRUE(stopped);
    EXPECT_LT(count.load(), 5000);
    EXPECT_FALSE(queuedRan);
    EXPECT_FALSE(firstDelivered);
}

TEST(Worker, JoinAllEndsEveryWorkersWorkWithinABound) {
    // Three owners, each in the middle of long work, one with more queued behind it.
    std::vector<std::unique_ptr<d::Worker>> workers;
    std::atomic<int> counts[3] = {0, 0, 0};
    std::atomic<bool> stops[3] = {false, false, false};
    std::atomic<bool> queuedRan{false};
    int delivered = 0;
    for (int i = 0; i < 3; ++i) {
        workers.push_back(std::make_unique<d::Worker>("test.join." + std::to_string(i)));
        workers.back()->run(steps(counts[i], stops[i]), [&] { ++delivered; });
    }
    workers[0]->run([&](std::stop_token) { queuedRan = true; });
    for (auto& count : counts)
        while (count == 0) std::this_thread::sleep_for(1ms);

    const auto start = std::chrono::steady_clock::now();
    d::Worker::joinAll();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kQuitBound);
    for (auto& stop : stops) EXPECT_TRUE(stop);
    EXPECT_FALSE(queuedRan);

    // A joined worker takes no more work; its owner's end does not wait again.
    std::atomic<bool> lateRan{false};
    workers[1]->run([&](std::stop_token) { lateRan = true; });
    workers.clear();
    d::runMainUntil([] { return false; }, 100ms);
    EXPECT_FALSE(lateRan);
    EXPECT_EQ(delivered, 0);

    // Workers made afterwards work as ever.
    d::Worker fresh("test.join.fresh");
    bool freshDelivered = false;
    fresh.run([](std::stop_token) {}, [&] { freshDelivered = true; });
    EXPECT_TRUE(d::runMainUntil([&] { return freshDelivered; }, 5s));
}

TEST(Worker, AnOwnerReleasedInsideItsOwnJobDoesNotWaitForItself) {
    auto owner = std::make_shared<d::Worker>("test.self");
    std::atomic<bool> released{false};
    owner->run([holder = owner](std::stop_token) mutable {
        holder.reset();  // not the last reference yet
    });
    std::weak_ptr<d::Worker> weak = owner;
    auto* raw = owner.get();
    raw->run([keep = std::move(owner), &released](std::stop_token) mutable {
        keep.reset();  // the last one: the worker ends on its own thread
        released = true;
    });
    ASSERT_TRUE(d::runMainUntil([&] { return released.load(); }, 5s));
    EXPECT_TRUE(d::runMainUntil([&] { return weak.expired(); }, 5s));
}

// A thread that could not wait for itself is kept, and the application's end waits for it.
TEST(Worker, AThreadWhoseLastOwnerLetGoInsideItIsWaitedForAtTheEnd) {
    static std::atomic<bool> threadEnded;
    threadEnded = false;
    struct EndMark {
        ~EndMark() { threadEnded = true; }
    };
    std::atomic<bool> released{false};
    auto owner = std::make_shared<d::Worker>("test.kept");
    auto* raw = owner.get();
    raw->run([keep = std::move(owner), &released](std::stop_token) mutable {
        thread_local EndMark mark;  // destroyed as the thread ends
        (void)mark;
        keep.reset();  // the last owner: the worker ends on its own thread
        released = true;
        std::this_thread::sleep_for(200ms);
    });
    ASSERT_TRUE(d::runMainUntil([&] { return released.load(); }, 5s));
    d::Worker::joinAll();
    EXPECT_TRUE(threadEnded);
}
