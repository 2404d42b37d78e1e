// The progress overlay's states, one for the whole application.
#include <gtest/gtest.h>

#include "platform/ui/animation.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/testing.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

using namespace platform::ui;
using State = ProgressOverlay::State;

TEST(Overlay, StatesFromBusyToProgressToResult) {
    setAnimationsEnabled(false);
    Window window;
    window.setRootViewController(std::make_shared<ViewController>());
    window.makeKeyAndVisible();
    ProgressOverlay::setDisplayDuration(50);

    ProgressOverlay::show("جاري النسخ...");
    EXPECT_EQ(ProgressOverlay::state(), State::busy);
    EXPECT_EQ(ProgressOverlay::status(), "جاري النسخ...");

    ProgressOverlay::showProgress(0, "Unzipping");
    EXPECT_EQ(ProgressOverlay::state(), State::progress);
    ProgressOverlay::setProgress(3.0f / 4.0f);
    EXPECT_FLOAT_EQ(ProgressOverlay::progress(), 0.75f);
    EXPECT_EQ(ProgressOverlay::status(), "Unzipping");  // an update keeps the status
    ProgressOverlay::setProgress(7.0f);
    EXPECT_FLOAT_EQ(ProgressOverlay::progress(), 1.0f);

    ProgressOverlay::dismiss();
    EXPECT_EQ(ProgressOverlay::state(), State::hidden);
    ProgressOverlay::showSuccess();
    EXPECT_EQ(ProgressOverlay::state(), State::success);
    // Success closes by itself.
    EXPECT_TRUE(testkit::runMainQueueUntil([] { return !ProgressOverlay::isVisible(); }));

    ProgressOverlay::showError("اسم الملف مستخدم");
    EXPECT_EQ(ProgressOverlay::state(), State::error);
    EXPECT_EQ(ProgressOverlay::status(), "اسم الملف مستخدم");
    // A new display replaces the error before it times out.
    ProgressOverlay::show("again");
    testkit::runMainQueueFor(std::chrono::milliseconds(120));
    EXPECT_EQ(ProgressOverlay::state(), State::busy);

    // One overlay, over everything presented in the window.
    auto presented = std::make_shared<ViewController>();
    window.rootViewController()->presentViewController(presented, false);
    ProgressOverlay::show("x");
    const auto children = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_EQ(children.back()->isVisible(), true);
    EXPECT_NE(children.back(), presented->view());
    ProgressOverlay::dismiss();
    ProgressOverlay::setDisplayDuration(1500);
}
