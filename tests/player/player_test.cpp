// The libmpv player: loading, seeking, the periodic time observer, the end of the item
// and streams over HTTP, with null outputs and media made by ffmpeg.
#include "platform/media/player.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <any>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/store/notification_center.h"
#include "player/media_fixture.h"
#include "support/http_server.h"

using namespace std::chrono_literals;
using platform::MediaTime;
using platform::URL;
using platform::dispatch::runMainUntil;
using platform::media::Player;
using platform::media::PlayerEvent;
using platform::media::PlayerItem;

namespace {

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        playertest::useNullOutputs();
        clip = playertest::shortVideo(2.0);
        ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the test clip";
    }

    static bool ready(const std::shared_ptr<Player>& p) {
        return runMainUntil([&] { return p->currentItem()->status() != PlayerItem::Status::unknown; }, 10s) &&
               p->currentItem()->status() == PlayerItem::Status::readyToPlay;
    }

    std::string clip;
};

TEST_F(PlayerTest, NewPlayerIsPausedAndLearnsTheDuration) {
    auto player = Player::playerWithURL(URL::fileURLWithPath(clip));
    EXPECT_TRUE(player->currentItem()->duration().isIndefinite());
    ASSERT_TRUE(ready(player));
    ASSERT_TRUE(runMainUntil([&] { return player->currentItem()->duration().isNumeric(); }, 5s));
    EXPECT_NEAR(player->currentItem()->duration().seconds(), 2.0, 0.1);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.0);
    // Still paused a moment later: a new player waits for play().
    runMainUntil([] { return false; }, 300ms);
    EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.0);
}

TEST_F(PlayerTest, SeekBeforeLoadingLandsExactlyOnceLoaded) {
    auto player = Player::playerWithURL(URL::fileURLWithPath(clip));
    player->seekToTime(MediaTime::make(1300, 1000));
    EXPECT_NEAR(player->currentTime().seconds(), 1.3, 1e-6);  // a pending seek already counts
    ASSERT_TRUE(ready(player));
    std::vector<PlayerEvent> events;
    player->addListener([&](PlayerEvent e) { events.push_back(e); });
    ASSERT_TRUE(runMainUntil([&] { return std::count(events.begin(), events.end(), PlayerEvent::seekEnded) > 0; }, 5s));
    EXPECT_NEAR(player->currentTime().seconds(), 1.3, 0.05);  // not the key frame before it
}

TEST_F(PlayerTest, PlaysToTheEndPostsTheItemAndRestsThere) {
    auto player = Player::playerWithURL(URL::fileURLWithPath(clip));
    ASSERT_TRUE(ready(player));
    std::shared_ptr<PlayerItem> posted;
    int fromOtherItems = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto token = center.addObserver(
        platform::media::kPlayerItemDidPlayToEndTimeNotification,
        [&](const platform::Notification& n) { posted = std::any_cast<std::shared_ptr<PlayerItem>>(n.object); },
        player->currentItem().get());
    auto other = center.addObserver(
        platform::media::kPlayerItemDidPlayToEndTimeNotification,
        [&](const platform::Notification&) { ++fromOtherItems; }, &fromOtherItems);
    std::vector<PlayerEvent> events;
    player->addListener([&](PlayerEvent e) { events.push_back(e); });

    player->seekToTime(MediaTime::make(1500, 1000));
    player->play();
    ASSERT_TRUE(runMainUntil([&] { return posted != nullptr; }, 10s));
    EXPECT_EQ(posted, player->currentItem());
    EXPECT_EQ(fromOtherItems, 0);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_NEAR(player->currentTime().seconds(), 2.0, 0.15);
    // The stop at the end is not a pause request.
    runMainUntil([] { return false; }, 200ms);
    EXPECT_EQ(std::count(events.begin(), events.end(), PlayerEvent::paused), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), PlayerEvent::playedToEnd), 1);

    // From the end, a seek to zero and play go on from the start.
    player->seekToTime(MediaTime::zero());
    ASSERT_TRUE(runMainUntil([&] { return player->currentTime().seconds() < 0.1; }, 5s));
    player->play();
    EXPECT_TRUE(runMainUntil([&] { return player->currentTime().seconds() > 0.3; }, 5s));
    center.removeObserver(token);
    center.removeObserver(other);
}

TEST_F(PlayerTest, PauseRequestIsReportedAndStopsTime) {
    auto player = Player::playerWithURL(URL::fileURLWithPath(clip));
    ASSERT_TRUE(ready(player));
    int pauses = 0;
    player->addListener([&](PlayerEvent e) { pauses += e == PlayerEvent::paused; });
    player->pause();  // already paused: nothing changes, nothing is reported
    player->play();
    ASSERT_TRUE(runMainUntil([&] { return player->currentTime().seconds() > 0.3; }, 5s));
    player->pause();
    EXPECT_EQ(pauses, 1);  // before pause() returns, while the one who asked is still there
    const double at = player->currentTime().seconds();
    runMainUntil([] { return false; }, 300ms);
    EXPECT_NEAR(player->currentTime().seconds(), at, 1e-3);
    EXPECT_EQ(pauses, 1);  // libmpv's own report of it adds none

    // A pause that follows play() before playback has begun is reported too.
    player->play();
    player->pause();
    EXPECT_EQ(pauses, 2);
    runMainUntil([] { return false; }, 300ms);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_NEAR(player->currentTime().seconds(), at, 1e-3);

    // Whoever hears the pause may let go of the player: pause() still finishes safely.
    Player* raw = player.get();
    bool released = false;
    player->addPeriodicTimeObserverForInterval(MediaTime::make(1, 1), [](const MediaTime&) {});
    player->addListener([&](PlayerEvent e) {
        if (e == PlayerEvent::paused && player) {
            player.reset();
            released = true;
        }
    });
    raw->play();
    raw->pause();
    EXPECT_TRUE(released);
}

TEST_F(PlayerTest, PeriodicObserverTicksEachSecondUntilRemoved) {
    auto player = Player::playerWithURL(URL::fileURLWithPath(clip));
    ASSERT_TRUE(ready(player));
    std::vector<double> ticks;
    auto token = player->addPeriodicTimeObserverForInterval(MediaTime::make(1, 1), [&](const MediaTime& t) {
        EXPECT_TRUE(platform::dispatch::isMainThread());
        ticks.push_back(t.seconds());
    });
    std::vector<double> halfTicks;
    auto half = player->addPeriodicTimeObserverForInterval(
        MediaTime::make(1, 2), [&](const MediaTime& t) { halfTicks.push_back(t.seconds()); });
    player->play();
    ASSERT_TRUE(runMainUntil([&] { return !ticks.empty() && ticks.back() >= 1.0; }, 5s));
    // The start of playback, then the crossing of 1 s.
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_LT(ticks.front(), 0.1);
    EXPECT_NEAR(ticks.back(), 1.0, 0.1);
    EXPECT_GT(halfTicks.size(), ticks.size());
    player->removeTimeObserver(token);
    player->removeTimeObserver(half);
    EXPECT_EQ(player->timeObserverCount(), 0u);
    const auto seen = ticks.size();
    runMainUntil([] { return false; }, 600ms);
    EXPECT_EQ(ticks.size(), seen);
}

TEST_F(PlayerTest, StreamFromLocalServerPlaysAndSeeks) {
    testsupport::HttpServer server;
    server.set("clip.mp4", "path=" + clip);
    auto url = URL::fromString(server.url("/file/clip.mp4"));
    ASSERT_TRUE(url);
    auto player = Player::playerWithURL(*url);
    player->seekToTime(MediaTime::make(1, 1));
    ASSERT_TRUE(ready(player));
    ASSERT_TRUE(runMainUntil([&] { return player->currentItem()->duration().isNumeric(); }, 5s));
    EXPECT_NEAR(player->currentItem()->duration().seconds(), 2.0, 0.1);
    ASSERT_TRUE(runMainUntil([&] { return player->currentTime().seconds() > 0.9; }, 5s));
    player->play();
    EXPECT_TRUE(runMainUntil([&] { return player->currentTime().seconds() > 1.2; }, 5s));
    EXPECT_GT(server.bytesSent("/file/clip.mp4"), 0);
}

TEST_F(PlayerTest, UnreadableItemsFail) {
    testsupport::HttpServer server;
    struct Case {
        const char* what;
        std::string link;
    };
    const Case cases[] = {
        {"missing file", URL::fileURLWithPath(clip + ".missing").absoluteString()},
        {"not media", server.url("/file/noise.bin?size=4096")},
        {"server error", server.url("/status/500")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto url = URL::fromString(c.link);
        ASSERT_TRUE(url);
        auto player = Player::playerWithURL(*url);
        bool failed = false;
        player->addListener([&](PlayerEvent e) { failed |= e == PlayerEvent::failed; });
        EXPECT_FALSE(ready(player));
        EXPECT_EQ(player->currentItem()->status(), PlayerItem::Status::failed);
        EXPECT_TRUE(failed);
        EXPECT_FALSE(player->currentItem()->errorText().empty());
    }
}

// A local file is only ever a media container: a playlist inside it, under a
// media name or its own, is not followed; and only http and https links stream.
TEST_F(PlayerTest, LocalPlaylistsAndOtherSchemesAreNotFollowed) {
    testsupport::HttpServer server;
    server.set("clip.mp4", "path=" + clip);
    const std::string target = server.url("/file/clip.mp4");
    const std::string folder = std::string(std::getenv("PELLAMO_HOME")) + "/lists";
    std::filesystem::create_directories(folder);
    const std::string m3u = "#EXTM3U\n#EXTINF:2,clip\n" + target + "\n";
    const std::string pls = "[playlist]\nFile1=" + target + "\nTitle1=clip\nNumberOfEntries=1\nVersion=2\n";
    struct Case {
        const char* name;
        std::string content;
    };
    const Case files[] = {{"movie.mp4", m3u}, {"list.m3u", m3u}, {"song.mp3", pls}};
    std::vector<URL> urls;
    for (const auto& f : files) {
        std::ofstream(folder + "/" + f.name, std::ios::binary) << f.content;
        urls.push_back(URL::fileURLWithPath(folder + "/" + f.name));
    }
    urls.push_back(*URL::fromString("ftp://127.0.0.1:" + std::to_string(server.port()) + "/file/clip.mp4"));
    for (const auto& url : urls) {
        SCOPED_TRACE(url.absoluteString());
        auto player = Player::playerWithURL(url);
        bool failed = false;
        player->addListener([&](PlayerEvent e) { failed |= e == PlayerEvent::failed; });
        player->play();
        EXPECT_FALSE(ready(player));
        EXPECT_EQ(player->currentItem()->status(), PlayerItem::Status::failed);
        EXPECT_TRUE(failed);
        runMainUntil([] { return false; }, 300ms);  // time enough to reach the server
        EXPECT_EQ(server.requestCount("/file/clip.mp4"), 0);
    }
}

TEST_F(PlayerTest, VideoGravityFollowsTheSetting) {
    auto player = Player::playerWithURL(URL::fileURLWithPath(clip));
    ASSERT_TRUE(ready(player));
    EXPECT_EQ(player->mpvProperty("keepaspect"), "yes");
    player->setVideoGravity(platform::media::VideoGravity::resize);
    EXPECT_EQ(player->videoGravity(), platform::media::VideoGravity::resize);
    EXPECT_EQ(player->mpvProperty("keepaspect"), "no");
    player->setVideoGravity(platform::media::VideoGravity::resizeAspect);
    EXPECT_EQ(player->mpvProperty("keepaspect"), "yes");
}

// What the process hands back to the system once memory is freed. Sanitizers bring allocators of
// their own, which keep what is freed for a while on purpose.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

// Whether the page at address is mapped in this process, and whether it is resident.
struct PageState {
    bool mapped;
    bool resident;
};
PageState pageAt(std::uintptr_t address) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char in = 0;
    if (mincore(reinterpret_cast<void*>(address & ~(page - 1)), page, &in) != 0) return {false, false};
    return {true, (in & 1) != 0};
}

// Through a pointer the compiler cannot see through, so that no allocation below is left out.
void* (*volatile allocate)(std::size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

// A block filled so that its pages are resident; its address.
std::uintptr_t touchedBlock(std::size_t size, std::vector<void*>& keep) {
    void* p = allocate(size);
    std::memset(p, 1, size);
    keep.push_back(p);
    return reinterpret_cast<std::uintptr_t>(p) + size / 2;
}

// Memory that the decoder's threads free while a player plays is handed back to the system
// by the time the player has gone: blocks the size of a decoded picture's plane, freed after a
// larger one was, and smaller ones. Each freed block lies between two still in use, as pictures
// lie among what a decoder keeps, so none of them joins the free end of its arena (which is
// handed back by itself).
TEST_F(PlayerTest, WhatPlaybackFreedIsHandedBackWhenThePlayerGoes) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks";
    const std::pair<const char*, std::size_t> sizes[] = {{"small", 64 * 1024},
                                                         {"640x360", 640 * 360},
                                                         {"1280x720", 1280 * 720},
                                                         {"1920x1080", 1920 * 1080},
                                                         {"3840x2160", 3840 * 2160}};
    for (const auto& [what, size] : sizes) {
        SCOPED_TRACE(what);
        auto player = Player::playerWithURL(URL::fileURLWithPath(clip));
        player->play();
        ASSERT_TRUE(runMainUntil([&] { return player->currentTime().seconds() > 0.3; }, 5s));
        std::vector<std::uintptr_t> freed;
        std::vector<void*> kept;
        std::thread([&] {
            std::vector<void*> larger;
            touchedBlock(16 << 20, larger);
            release(larger.front());
            std::vector<void*> pictures;
            for (int i = 0; i < 8; ++i) {
                freed.push_back(touchedBlock(size, pictures));
                touchedBlock(size, kept);
            }
            for (void* p : pictures) release(p);
        }).join();
        player.reset();
        const auto resident =
            std::count_if(freed.begin(), freed.end(), [](std::uintptr_t a) { return pageAt(a).resident; });
        EXPECT_EQ(resident, 0);
        for (void* p : kept) release(p);
    }
}

}  // namespace
