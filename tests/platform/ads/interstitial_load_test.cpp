// Loading interstitials against the tests' HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "support/http_server.h"
#include "platform/ads/interstitial.h"
#include "platform/dispatch/dispatch.h"
#include "support/local.h"

using namespace std::chrono_literals;
using platform::ads::AdRequest;
using platform::ads::AdSettings;
using platform::ads::Interstitial;
using platform::ads::MobileAds;

namespace {

// Runs during static initialization, before any test. Because the overwrite flag is 0, a
// PELLAMO_SOURCE_DIR already in the environment is kept.
const bool kSourceDirKnown = [] { return setenv("PELLAMO_SOURCE_DIR", PELLAMO_TEST_SOURCE_DIR, 0) == 0; }();

// Counts each delegate callback and keeps the last error. calls() is the total, used both to wait
// for the first callback and to show that no others follow.
struct RecordingDelegate : platform::ads::InterstitialDelegate {
    int loaded = 0, failed = 0, dismissed = 0;
    std::optional<platform::Error> error;
    void interstitialLoaded(Interstitial&) override { ++loaded; }
    void interstitialFailedToLoad(Interstitial&, const platform::Error& e) override {
        ++failed;
        error = e;
    }
    void interstitialDismissed(Interstitial&) override { ++dismissed; }
    int calls() const { return loaded + failed + dismissed; }
};

class InterstitialLoad : public ::testing::Test {
protected:
    // Replaces the shared MobileAds settings, so the next Interstitial that loads uses this URL.
    // The default byte cap of 4 << 20 is 4,194,304 bytes.
    void useCreativeURL(std::string url, std::chrono::milliseconds timeout = 10s, std::int64_t maxBytes = 4 << 20) {
        AdSettings s;
        s.applicationID = "app-under-test";
        s.creativeURL = std::move(url);
        s.timeout = timeout;
        s.maxCreativeBytes = maxBytes;
        MobileAds::sharedInstance().setSettings(s);
    }
    // Loads a fresh interstitial and waits for its first callback.
    std::shared_ptr<Interstitial> load(AdRequest request = {}) {
        auto ad = Interstitial::create("unit-under-test");
        // The delegate is set before loading so that the first callback is recorded.
        ad->setDelegate(delegate);
        ad->loadRequest(request);
        // EXPECT rather than ASSERT: the ad is returned even after a timeout, and the caller's
        // checks then report what is missing.
        EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return delegate->calls() > 0; }, 15s));
        return ad;
    }
    testsupport::HttpServer server;
    // Tests replace this pointer for each case so that the counters start at zero.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(InterstitialLoad, CreativesThatArriveMakeTheAdReady) {
    for (const char* kind : {"png", "text"}) {
        SCOPED_TRACE(kind);
        // A fresh delegate per kind makes the counts below refer only to this load.
        delegate = std::make_shared<RecordingDelegate>();
        useCreativeURL(server.url(std::string("/creative/") + kind));
        auto ad = load();
        EXPECT_EQ(delegate->loaded, 1);
        EXPECT_EQ(delegate->failed, 0);
        EXPECT_TRUE(ad->isReady());
        EXPECT_FALSE(ad->hasBeenUsed());
        ASSERT_TRUE(ad->creative());
        // Only the png creative counts as an image; the text one does not.
        EXPECT_EQ(ad->creative()->isImage(), std::string(kind) == "png");
        EXPECT_FALSE(ad->creative()->data.empty());
    }
}

TEST_F(InterstitialLoad, FailuresCarryTheirErrorCode) {
    struct Case {
        std::string url;
        std::int64_t code;
    };
    // Each case maps a URL to its error code. No creative (empty URL, 204, or an empty 200) is no
    // fill. 500 and 404 are server errors. Unusable bodies are invalid responses. An unreachable
    // port is a network error. A non-HTTP scheme or unparsable text is an invalid request.
    const Case cases[] = {
        {"", platform::ads::kAdErrorNoFill},
        {server.url("/status/204"), platform::ads::kAdErrorNoFill},
        {server.url("/status/200"), platform::ads::kAdErrorNoFill},  // an empty body
        {server.url("/status/500"), platform::ads::kAdErrorServerError},
        {server.url("/status/404"), platform::ads::kAdErrorServerError},
        {server.url("/creative/html"), platform::ads::kAdErrorInvalidResponse},
        {server.url("/creative/broken"), platform::ads::kAdErrorInvalidResponse},
        {"http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/creative/png",
         platform::ads::kAdErrorNetworkError},
        {"file:///etc/passwd", platform::ads::kAdErrorInvalidRequest},
        {"not a url", platform::ads::kAdErrorInvalidRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        delegate = std::make_shared<RecordingDelegate>();
        useCreativeURL(c.url);
        auto ad = load();
        EXPECT_EQ(delegate->loaded, 0);
        // ASSERT, so that the error is read below only after a failure was recorded.
        ASSERT_EQ(delegate->failed, 1);
        EXPECT_EQ(delegate->error->domain, platform::ads::kAdErrorDomain);
        EXPECT_EQ(delegate->error->code, c.code) << delegate->error->description;
        EXPECT_FALSE(ad->isReady());
    }
}

TEST_F(InterstitialLoad, TimeoutAndOversizedCreativeFail) {
    // The stalling path with a 300ms timeout must fail as a network error.
    useCreativeURL(server.url("/stall"), 300ms);
    load();
    ASSERT_EQ(delegate->failed, 1);
    EXPECT_EQ(delegate->error->code, platform::ads::kAdErrorNetworkError);

    delegate = std::make_shared<RecordingDelegate>();
    // A 20,000,000 byte body against a cap of 100,000 must fail as an invalid response.
    useCreativeURL(server.url("/file/huge?size=20000000&rate=4000000"), 10s, 100000);
    auto ad = load();
    ASSERT_EQ(delegate->failed, 1);
    EXPECT_EQ(delegate->error->code, platform::ads::kAdErrorInvalidResponse);
    // The server sent less than the whole body, which shows that the load stopped reading once the
    // cap was passed.
    EXPECT_LT(server.bytesSent("/file/huge"), 20000000);
    // Nothing further arrives after the failure.
    platform::dispatch::runMainUntil([] { return false; }, 200ms);
    EXPECT_EQ(delegate->calls(), 1);
}

TEST_F(InterstitialLoad, RequestCarriesUnitApplicationAndTestDevices) {
    useCreativeURL(server.url("/creative/png"));
    load(AdRequest{{"Simulator", "device-1", "device-2"}});
    EXPECT_EQ(server.requestHeader("/creative/png", 0, "X-Ad-Unit"), "unit-under-test");
    EXPECT_EQ(server.requestHeader("/creative/png", 0, "X-Ad-Application"), "app-under-test");
    // The test devices arrive as one header, joined with commas in their given order.
    EXPECT_EQ(server.requestHeader("/creative/png", 0, "X-Ad-Test-Devices"), "Simulator,device-1,device-2");
}

TEST_F(InterstitialLoad, ConfiguredRequestListsSimulatorThenTestDevices) {
    const AdRequest r = AdRequest::withConfiguredTestDevices();
    // Simulator comes first, followed by the two configured device ids.
    EXPECT_EQ(r.testDevices, (std::vector<std::string>{"Simulator", "pellamo-test-device-1", "pellamo-test-device-2"}));
}

TEST_F(InterstitialLoad, SecondLoadFailsAndKeepsTheLoadedCreative) {
    useCreativeURL(server.url("/creative/png"));
    auto ad = load();
    ASSERT_TRUE(ad->isReady());
    // A second load on a ready ad must fail as an invalid request, without a new request to the
    // server and without losing the loaded creative.
    ad->loadRequest({});
    ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return delegate->failed == 1; }, 5s));
    EXPECT_EQ(delegate->error->code, platform::ads::kAdErrorInvalidRequest);
    EXPECT_TRUE(ad->isReady());
    EXPECT_EQ(server.requestCount("/creative/png"), 1);
}

TEST_F(InterstitialLoad, DroppedInterstitialOrDelegateHearsNothing) {
    // The delayed headers keep both loads pending while the ad and the delegate are dropped.
    useCreativeURL(server.url("/slowheaders?delay=0.3"));
    {
        auto ad = Interstitial::create("unit");
        ad->setDelegate(delegate);
        ad->loadRequest({});
    }  // dropped while loading
    auto ad = Interstitial::create("unit");
    {
        auto shortLived = std::make_shared<RecordingDelegate>();
        ad->setDelegate(shortLived);
        ad->loadRequest({});
    }  // its delegate is gone
    // Waits until a request has reached the server, so that a load really was in flight when
    // things were dropped.
    EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return server.requestCount("/slowheaders") >= 1; }, 5s));
    // 800ms is longer than the 0.3s header delay, leaving time for any late callback.
    platform::dispatch::runMainUntil([] { return false; }, 800ms);
    // The fixture's delegate was given only to the dropped ad, so zero calls shows that its
    // callbacks never ran.
    EXPECT_EQ(delegate->calls(), 0);
}

TEST(MobileAdsStart, CompletionRunsLaterOnTheMainQueue) {
    bool done = false;
    MobileAds::sharedInstance().startWithCompletionHandler([&] { done = true; });
    // The handler must not run inside the call itself, although the instance already reports that
    // it has started.
    EXPECT_FALSE(done);
    EXPECT_TRUE(MobileAds::sharedInstance().isStarted());
    EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return done; }, 2s));
}

}  // namespace
