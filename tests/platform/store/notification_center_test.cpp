/*
 * Tests how NotificationCenter delivers a post. Observers match by name and, when added with a
 * sender, only posts from that sender. They run in the order they were added, synchronously, on
 * the thread that posts. An observer removed by an earlier one during a post is skipped in that
 * same post.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/store/notification_center.h"

using platform::Notification;
using platform::NotificationCenter;

TEST(NotificationCenter, DeliversByNameAndSenderInOrderOnThePostingThread) {
    NotificationCenter c;
    std::vector<std::string> seen;
    int senderA = 0, senderB = 0;
    c.addObserver("done", [&](const Notification& n) { seen.push_back("1:" + std::any_cast<std::string>(n.object)); });
    c.addObserver(
        "done", [&](const Notification&) { seen.push_back("2:fromA"); }, &senderA);
    c.addObserver("other", [&](const Notification&) { seen.push_back("other"); });

    // The unfiltered observer sees both posts, but the one tied to senderA fires only for the
    // first, giving the three entries below in order.
    c.post("done", std::string("/x/a.mp4"), &senderA);
    c.post("done", std::string("/x/b.mp4"), &senderB);
    EXPECT_EQ(seen, (std::vector<std::string>{"1:/x/a.mp4", "2:fromA", "1:/x/b.mp4"}));

    std::thread::id where;
    c.addObserver("thread", [&](const Notification&) { where = std::this_thread::get_id(); });
    // The post runs on t, so the observer must record t's id, not the test thread's.
    std::thread t([&] { c.post("thread"); });
    const auto poster = t.get_id();
    t.join();
    EXPECT_EQ(where, poster);
}

TEST(NotificationCenter, RemovedObserversAreNotCalledEvenDuringADelivery) {
    NotificationCenter c;
    int second = 0;
    NotificationCenter::ObserverToken t2 = 0;
    // Added first, so in each post it runs before the second observer and removes it before its
    // turn; t2 is captured by reference, so it holds the token assigned on the next line.
    c.addObserver("n", [&](const Notification&) { c.removeObserver(t2); });
    t2 = c.addObserver("n", [&](const Notification&) { ++second; });
    c.post("n");
    c.post("n");
    EXPECT_EQ(second, 0);
}
