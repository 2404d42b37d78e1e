// The hand-off of messages between two processes of the same home folder, over the local socket.
// The sender is blocking, so it runs on a thread of its own while the main queue receives.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/single_instance.h"
#include "platform/core/home.h"
#include "platform/dispatch/dispatch.h"

using namespace std::chrono_literals;
using app::SingleInstance;

namespace {

std::string testSocketPath(const char* name) {
    return (std::filesystem::path(platform::homeDirectory()) / name).string();
}

bool sendFromThread(const std::string& path, const std::string& message, std::chrono::milliseconds timeout = 3s) {
    auto result =
        std::async(std::launch::async, [=] { return SingleInstance::sendToRunningInstance(path, message, timeout); });
    while (result.wait_for(0ms) != std::future_status::ready)
        platform::dispatch::runMainUntil([] { return false; }, 5ms);
    return result.get();
}

TEST(SingleInstance, MessagesArriveExactlyAsSent) {
    SingleInstance instance(testSocketPath("a.sock"));
    std::vector<std::string> received;
    ASSERT_TRUE(instance.listen([&](const std::string& m) { received.push_back(m); }));

    const std::vector<std::string> messages{
        "kestrova0://TQ/http://example.com/a b.mp4",
        "",
        "kestrova0://TW/https://example.com/\xD9\x81\xD9\x8A\xD9\x84\xD9\x85.mkv?x=1&y=%20",
        std::string("with\nnew line and \0 zero", 25),
        std::string(200000, 'x'),
    };
    for (const auto& m : messages) EXPECT_TRUE(sendFromThread(instance.path(), m));
    ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return received.size() == messages.size(); }, 5s));
    EXPECT_EQ(received, messages);
}

TEST(SingleInstance, OnlyOneListensPerPathAndAStaleSocketIsReplaced) {
    const std::string path = testSocketPath("b.sock");
    EXPECT_FALSE(sendFromThread(path, "nobody listens"));
    {
        SingleInstance first(path);
        ASSERT_TRUE(first.listen({}));
        SingleInstance second(path);
        EXPECT_FALSE(second.listen({}));
        EXPECT_TRUE(first.isListening());
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    // A socket file that no process serves any more, as a crash leaves it.
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(sendFromThread(path, "stale"));
    SingleInstance third(path);
    std::string got;
    ASSERT_TRUE(third.listen([&](const std::string& m) { got = m; }));
    EXPECT_TRUE(sendFromThread(path, "fresh"));
    EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return got == "fresh"; }, 3s));
}

// The claim decides which process is the instance, before anyone looks at the socket: a process
// that starts while another holds the claim but does not listen yet must not take the path.
TEST(SingleInstance, TheClaimDecidesWhoListensAndGoesWithItsHolder) {
    const std::string path = testSocketPath("claim.sock");
    const std::string lock = SingleInstance::lockPath(path);
    {
        SingleInstance starting(path);
        ASSERT_EQ(starting.claim(), SingleInstance::Claim::taken);
        EXPECT_EQ(starting.claim(), SingleInstance::Claim::taken);  // held, not taken twice
        EXPECT_TRUE(std::filesystem::exists(lock));

        SingleInstance late(path);
        EXPECT_EQ(late.claim(), SingleInstance::Claim::heldElsewhere);
        EXPECT_FALSE(late.listen({}));  // nobody listens yet, but the path is not its to take
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(SingleInstance::handOff(path, "x"), SingleInstance::HandOff::noInstance);

        std::string got;
        ASSERT_TRUE(starting.listen([&](const std::string& m) { got = m; }));
        EXPECT_FALSE(late.listen({}));
        EXPECT_TRUE(sendFromThread(path, "to the holder"));
        EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return got == "to the holder"; }, 3s));

        starting.close();  // stops listening, keeps the claim
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(late.claim(), SingleInstance::Claim::heldElsewhere);
    }
    EXPECT_FALSE(std::filesystem::exists(lock));

    // A lock file left unlocked (its holder was killed) is claimed again.
    { std::ofstream(lock) << ""; }
    SingleInstance next(path);
    EXPECT_EQ(next.claim(), SingleInstance::Claim::taken);
}

TEST(SingleInstance, HandOffTellsNobodyFromNoAnswer) {
    const std::string path = testSocketPath("d.sock");
    EXPECT_EQ(SingleInstance::handOff(path, "x"), SingleInstance::HandOff::noInstance);

    // Something listens but never answers: a hung instance.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    EXPECT_EQ(SingleInstance::handOff(path, "x", 200ms), SingleInstance::HandOff::notTaken);
    EXPECT_FALSE(SingleInstance::sendToRunningInstance(path, "x", 200ms));
    close(fd);
    std::filesystem::remove(path);

    // A message that is too long is not taken, whoever listens.
    SingleInstance instance(path);
    ASSERT_TRUE(instance.listen({}));
    auto tooLong = std::async(std::launch::async, [&] {
        return SingleInstance::handOff(path, std::string(SingleInstance::kMaxMessageBytes + 1, 'x'), 3s);
    });
    while (tooLong.wait_for(0ms) != std::future_status::ready)
        platform::dispatch::runMainUntil([] { return false; }, 5ms);
    EXPECT_EQ(tooLong.get(), SingleInstance::HandOff::notTaken);
}

TEST(SingleInstance, MalformedOrOversizedMessagesAreRefused) {
    SingleInstance instance(testSocketPath("c.sock"));
    int calls = 0;
    ASSERT_TRUE(instance.listen([&](const std::string&) { ++calls; }));
    EXPECT_FALSE(sendFromThread(instance.path(), std::string(SingleInstance::kMaxMessageBytes + 1, 'x')));

    auto raw = std::async(std::launch::async, [path = instance.path()] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
        const char junk[] = "GET / HTTP/1.1\r\n\r\n";
        send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
        char c;
        const int n = static_cast<int>(recv(fd, &c, 1, 0));  // the receiver closes without a receipt
        close(fd);
        return n;
    });
    while (raw.wait_for(0ms) != std::future_status::ready) platform::dispatch::runMainUntil([] { return false; }, 5ms);
    EXPECT_LE(raw.get(), 0);
    platform::dispatch::runMainUntil([] { return false; }, 100ms);
    EXPECT_EQ(calls, 0);
    // The receiver still takes good messages.
    EXPECT_TRUE(sendFromThread(instance.path(), "ok"));
    EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return calls == 1; }, 3s));
}

TEST(SingleInstance, SocketPathDependsOnTheHomeFolder) {
    const std::string here = SingleInstance::socketPath();
    const std::string home = platform::homeDirectory();
    setenv("PELLAMO_HOME", (home + "/other").c_str(), 1);
    const std::string other = SingleInstance::socketPath();
    setenv("PELLAMO_HOME", home.c_str(), 1);
    EXPECT_NE(here, other);
    EXPECT_EQ(SingleInstance::socketPath(), here);
    EXPECT_LT(here.size(), sizeof(sockaddr_un{}.sun_path));
}

}  // namespace
