// The progress overlay's states, one for the whole application.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include <functional>

#include "platform/ui/button.h"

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

// A screen with a bar (a button) over an area holding a button of its own.
class BarOverArea : public testing::Test {
protected:
    void SetUp() override {
        setAnimationsEnabled(false);
        window.setRootViewController(root);
        auto* column = new QVBoxLayout(root->view());
        column->setContentsMargins(0, 0, 0, 0);
        above->setTitle("above");
        above->setFixedHeight(44);
        within->setTitle("within");
        (new QVBoxLayout(area))->addWidget(within);
        column->addWidget(above);
        column->addWidget(area, 1);
        above->addAction([this](Button&) { ++aboveTaps; });
        within->addAction([this](Button&) { ++withinTaps; });
        window.makeKeyAndVisible();
    }
    void TearDown() override {
        ProgressOverlay::dismiss();
        ProgressOverlay::setDisplayDuration(1500);
    }
    Window window;
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    Button* above = new Button;
    QWidget* area = new QWidget;
    Button* within = new Button(area);
    int aboveTaps = 0, withinTaps = 0;
};

// Clicks as a user makes them, at a button's place in the window: the busy and progress displays
// take them (over their area alone when given one), success and error take none.
TEST_F(BarOverArea, OnlyTheBusyAndProgressDisplaysTakeClicks) {
    ProgressOverlay::setDisplayDuration(60000);
    const struct {
        const char* display;
        std::function<void()> show;
        bool aboveReached;
        bool withinReached;
    } cases[] = {
        {"busy", [] { ProgressOverlay::show("busy"); }, false, false},
        {"progress", [] { ProgressOverlay::showProgress(0.5f, "Unzipping"); }, false, false},
        {"success", [] { ProgressOverlay::showSuccess(); }, true, true},
        {"error", [] { ProgressOverlay::showError("الرابط غير صحيح"); }, true, true},
        {"busy over an area", [&] { ProgressOverlay::show("busy", area); }, true, false},
        // Each display covers what it names: the next whole-window one forgets the area.
        {"busy after an area's",
         [&] {
             ProgressOverlay::show("busy", area);
             ProgressOverlay::show("busy");
         },
         false, false},
        {"error after busy",
         [] {
             ProgressOverlay::show("busy");
             ProgressOverlay::showError("x");
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        c.show();
        testkit::runMainQueueFor(std::chrono::milliseconds(20));
        aboveTaps = withinTaps = 0;
        ASSERT_TRUE(testkit::clickAsUser(above));
        ASSERT_TRUE(testkit::clickAsUser(within));
        EXPECT_EQ(aboveTaps, c.aboveReached ? 1 : 0);
        EXPECT_EQ(withinTaps, c.withinReached ? 1 : 0);
        EXPECT_TRUE(ProgressOverlay::isVisible()) << "a click closes no display";
        ProgressOverlay::dismiss();
    }
    // With the overlay gone, both are reached (the clicks themselves work).
    aboveTaps = withinTaps = 0;
    testkit::clickAsUser(above);
    testkit::clickAsUser(within);
    EXPECT_EQ(aboveTaps + withinTaps, 2);
}

// A busy display over an area follows it as the window changes size.
TEST_F(BarOverArea, ADisplayOverAnAreaFollowsIt) {
    ProgressOverlay::show("busy", area);
    for (const QSize size : {QSize(390, 760), QSize(800, 600)}) {
        window.resize(size);
        testkit::runMainQueueFor(std::chrono::milliseconds(20));
        const QRect areaInWindow(area->mapTo(&window, QPoint(0, 0)), area->size());
        QWidget* overlay = window.childAt(areaInWindow.center());
        ASSERT_TRUE(overlay && overlay->parentWidget() == &window && overlay != root->view()) << "not on top";
        EXPECT_EQ(overlay->geometry(), areaInWindow);
        EXPECT_EQ(window.childAt(above->geometry().center()), above);
    }
}
