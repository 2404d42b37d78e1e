// Showing an interstitial full-screen in a window and closing it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "platform/ads/interstitial.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/testing.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "support/http_server.h"

using namespace std::chrono_literals;
using platform::ads::Interstitial;

namespace {

// Runs during static initialization; a value already in the environment is kept.
const bool kSourceDirKnown = [] { return setenv("PELLAMO_SOURCE_DIR", PELLAMO_TEST_SOURCE_DIR, 0) == 0; }();

struct RecordingDelegate : platform::ads::InterstitialDelegate {
    int loaded = 0, failed = 0, dismissed = 0;
    void interstitialLoaded(Interstitial&) override { ++loaded; }
    void interstitialFailedToLoad(Interstitial&, const platform::Error&) override { ++failed; }
    void interstitialDismissed(Interstitial&) override { ++dismissed; }
};

// SetUp shows a window whose root controller hosts the presented ad.
class InterstitialPresent : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_shared<platform::ui::ViewController>();
        window.setRootViewController(root);
        window.makeKeyAndVisible();
    }
    // Settings carry only the creative URL. The ad is returned whether it loaded or failed, so
    // callers check the outcome.
    std::shared_ptr<Interstitial> loaded(const std::string& kind) {
        platform::ads::AdSettings s;
        s.creativeURL = server.url("/creative/" + kind);
        platform::ads::MobileAds::sharedInstance().setSettings(s);
        auto ad = Interstitial::create("unit");
        ad->setDelegate(delegate);
        ad->loadRequest({});
        EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return delegate->loaded + delegate->failed > 0; }, 10s));
        return ad;
    }
    testsupport::HttpServer server;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    platform::ui::Window window;
    std::shared_ptr<platform::ui::ViewController> root;
};

TEST_F(InterstitialPresent, ShownFullScreenUntilClosedThenDismissedOnce) {
    for (const char* kind : {"png", "text"}) {
        SCOPED_TRACE(kind);
        delegate = std::make_shared<RecordingDelegate>();
        auto ad = loaded(kind);
        ASSERT_TRUE(ad->isReady());
        ad->presentFromRootViewController(*root);
        // Presenting uses the ad up: it stops being ready at once.
        EXPECT_FALSE(ad->isReady());
        EXPECT_TRUE(ad->hasBeenUsed());
        auto screen = ad->presentedScreen();
        ASSERT_TRUE(screen);
        EXPECT_EQ(root->presentedViewController(), screen);
        EXPECT_EQ(screen->modalPresentationStyle(), platform::ui::ModalPresentationStyle::overFullScreen);
        // The creative is shown in a label named "creative": a pixmap for png, text for the text
        // creative.
        auto* creative = screen->view()->findChild<QLabel*>("creative");
        ASSERT_TRUE(creative);
        if (std::string(kind) == "png")
            EXPECT_FALSE(creative->pixmap().isNull());
        else
            EXPECT_EQ(creative->text().toStdString(), "إعلان Pellamo");
        // Geometry is compared only once the view is visible.
        EXPECT_TRUE(platform::ui::testkit::runMainQueueUntil([&] { return screen->view()->isVisible(); }));
        EXPECT_EQ(screen->view()->geometry(), window.rect());
        EXPECT_EQ(delegate->dismissed, 0);

        // The close button is found by its object name.
        auto* close = screen->view()->findChild<QPushButton*>("closeButton");
        ASSERT_TRUE(close);
        close->click();
        ASSERT_TRUE(platform::ui::testkit::runMainQueueUntil([&] { return delegate->dismissed == 1; }));
        EXPECT_FALSE(root->presentedViewController());

        // Used once: showing it again does nothing.
        ad->presentFromRootViewController(*root);
        EXPECT_FALSE(root->presentedViewController());
        // Runs the queue for 100ms so that a late dismissal would be counted.
        platform::ui::testkit::runMainQueueFor(100ms);
        EXPECT_EQ(delegate->dismissed, 1);
    }
}

TEST_F(InterstitialPresent, AnAdThatIsNotReadyIsNotShown) {
    // The broken creative fails to load, so the ad is never ready.
    auto ad = loaded("broken");
    EXPECT_EQ(delegate->failed, 1);
    ad->presentFromRootViewController(*root);
    EXPECT_FALSE(root->presentedViewController());
    // A refused present leaves the ad unused.
    EXPECT_FALSE(ad->hasBeenUsed());
}

}  // namespace
