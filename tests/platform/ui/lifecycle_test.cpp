// View controllers: lazy loading, the appearance calls in the platform's order through push, pop,
// present, dismiss and tab switches, layout passes, storyboards and segues.
#include <gtest/gtest.h>

#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/testing.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "recorder.h"

using namespace platform::ui;
using platform::ui::test::appearances;
using platform::ui::test::Journal;
using platform::ui::test::Recorder;
using Log = std::vector<std::string>;

namespace {

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override { setAnimationsEnabled(false); }
    std::shared_ptr<Recorder> make(const std::string& name) { return std::make_shared<Recorder>(name, journal); }
    // Returns the appearance entries recorded since the last call (as `appearances` reads them)
    // and then empties the whole journal, so each expectation sees only what the step just before
    // it caused.
    Log take() {
        Log out = appearances(journal);
        journal->clear();
        return out;
    }
    // Held by pointer so every Recorder made by `make` and every lambda in a test appends to the
    // same vector, in call order.
    Journal journal = std::make_shared<std::vector<std::string>>();
    Window window;
};

}  // namespace

// Creating a controller records nothing; the view is built on the first call to `view()`, and a
// second call returns the same widget without a second `viewDidLoad`.
TEST_F(Lifecycle, ViewLoadsOnFirstUseOnly) {
    auto a = make("A");
    EXPECT_FALSE(a->isViewLoaded());
    EXPECT_TRUE(take().empty());
    QWidget* v = a->view();
    EXPECT_TRUE(a->isViewLoaded());
    EXPECT_EQ(a->view(), v);
    EXPECT_EQ(take(), (Log{"A.viewDidLoad"}));
}

TEST_F(Lifecycle, PushAndPopCallTheAppearanceMethodsInOrder) {
    auto a = make("A");
    auto nav = std::make_shared<NavigationController>(a);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    // Showing the window loads the navigation controller's root and gives it both appear calls.
    EXPECT_EQ(take(), (Log{"A.viewDidLoad", "A.viewWillAppear", "A.viewDidAppear"}));

    auto b = make("B");
    nav->pushViewController(b, true);
    // A push loads the new controller first, then sends both will-calls (outgoing before incoming)
    // and both did-calls in the same order.
    EXPECT_EQ(take(), (Log{"B.viewDidLoad", "A.viewWillDisappear", "B.viewWillAppear", "A.viewDidDisappear",
                           "B.viewDidAppear"}));
    EXPECT_EQ(nav->topViewController(), b);
    EXPECT_EQ(b->navigationController(), nav);
    EXPECT_TRUE(nav->navigationBar()->isBackButtonShown());
    // The bar's title follows the top controller's title, which a Recorder takes from its name.
    EXPECT_EQ(nav->navigationBar()->titleText(), "B");

    nav->tapBackButton();
    // Going back mirrors the push with the roles swapped, and B does not load again.
    EXPECT_EQ(take(), (Log{"B.viewWillDisappear", "A.viewWillAppear", "B.viewDidDisappear", "A.viewDidAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // A popped controller is detached from its navigation controller.
    EXPECT_EQ(b->navigationController(), nullptr);
    EXPECT_FALSE(nav->navigationBar()->isBackButtonShown());

    // Popping the root does nothing.
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);
    // The root pop returns nullptr and sends no appearance call at all.
    EXPECT_TRUE(take().empty());
}

TEST_F(Lifecycle, PopToRootSkipsTheMiddleControllers) {
    auto nav = std::make_shared<NavigationController>(make("A"));
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    nav->pushViewController(make("B"), false);
    nav->pushViewController(make("C"), false);
    take();
    // Only the top controller C and the uncovered root get appearance calls; B was already
    // covered, so it hears nothing. The returned list runs bottom-up, B first.
    auto popped = nav->popToRootViewControllerAnimated(false);
    ASSERT_EQ(popped.size(), 2u);
    EXPECT_EQ(popped[0]->title(), "B");
    EXPECT_EQ(take(), (Log{"C.viewWillDisappear", "A.viewWillAppear", "C.viewDidDisappear", "A.viewDidAppear"}));
}

TEST_F(Lifecycle, PresentAndDismissWithCompletions) {
    auto a = make("A");
    auto nav = std::make_shared<NavigationController>(a);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    take();

    auto c = make("C");
    bool presented = false;
    // With animations off, the completion runs before `presentViewController` returns, after both
    // did-calls.
    a->presentViewController(c, true, [&] {
        journal->push_back("present completion");
        presented = true;
    });
    EXPECT_TRUE(presented);
    EXPECT_EQ(take(), (Log{"C.viewDidLoad", "A.viewWillDisappear", "C.viewWillAppear", "A.viewDidDisappear",
                           "C.viewDidAppear", "present completion"}));
    // The presentation belongs to the outermost container, and every child sees it.
    EXPECT_EQ(a->presentedViewController(), c);
    EXPECT_EQ(nav->presentedViewController(), c);
    // The presenting side reported to C is the navigation controller, not A, because the
    // presentation is moved up to the outermost container.
    EXPECT_EQ(c->presentingViewController(), nav);
    EXPECT_EQ(nav->visibleViewController(), c);

    // A second presentation while one is up is refused.
    auto d = make("D");
    // Starts true, and the completion would set it false, so staying true shows the refused call
    // never ran its completion.
    bool refused = true;
    a->presentViewController(d, false, [&] { refused = false; });
    EXPECT_TRUE(refused);
    EXPECT_EQ(a->presentedViewController(), c);

    // The presented controller may dismiss itself.
    c->dismissViewControllerAnimated(true, [&] { journal->push_back("dismiss completion"); });
    // Dismissal mirrors the presentation, and its completion runs last.
    EXPECT_EQ(take(), (Log{"C.viewWillDisappear", "A.viewWillAppear", "C.viewDidDisappear", "A.viewDidAppear",
                           "dismiss completion"}));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(c->presentingViewController(), nullptr);
}

// A second presentation while one is up is refused, so this passes only if the sheet is fully
// taken down before the dismissal's completion runs.
TEST_F(Lifecycle, ACompletionMayPresentTheNextController) {
    auto a = make("A");
    window.setRootViewController(a);
    window.makeKeyAndVisible();
    auto sheet = std::make_shared<NavigationController>(make("S"));
    a->presentViewController(sheet, false);
    auto next = make("N");
    // The sheet's root asks for the dismissal; the completion presents again from A.
    sheet->topViewController()->dismissViewControllerAnimated(false, [&] { a->presentViewController(next, false); });
    EXPECT_EQ(a->presentedViewController(), next);
}

// Presenting an alert sends A no disappear call and leaves it in the appeared state; tapping the
// cancel action dismisses the alert, again with no call to A.
TEST_F(Lifecycle, AlertsLeaveThePresenterOnScreen) {
    auto a = make("A");
    window.setRootViewController(a);
    window.makeKeyAndVisible();
    take();
    auto alert = AlertController::alertControllerWithTitle("t", std::nullopt, AlertControllerStyle::alert);
    alert->addAction(AlertAction::actionWithTitle("ok", AlertActionStyle::cancel));
    a->presentViewController(alert, false);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(a->appearanceState(), AppearanceState::appeared);
    // `tapAction` returns true when an action with that title exists and was tapped.
    EXPECT_TRUE(alert->tapAction("ok"));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(a->presentedViewController(), nullptr);
}

TEST_F(Lifecycle, AnimatedTransitionsFinishLater) {
    setAnimationsEnabled(true);
    auto a = make("A");
    auto nav = std::make_shared<NavigationController>(a);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    take();
    nav->pushViewController(make("B"), true);
    // With animations on, the will-calls come at once and the did-calls only when the transition
    // ends on the main queue.
    EXPECT_EQ(take(), (Log{"B.viewDidLoad", "A.viewWillDisappear", "B.viewWillAppear"}));
    // Waits until the first did-call arrives, then runs 50 ms more so the second one lands before
    // the journal is read.
    ASSERT_TRUE(testkit::runMainQueueUntil([&] { return !journal->empty(); }));
    testkit::runMainQueueFor(std::chrono::milliseconds(50));
    EXPECT_EQ(take(), (Log{"A.viewDidDisappear", "B.viewDidAppear"}));
    // Restored because the other tests expect transitions to finish synchronously.
    setAnimationsEnabled(false);
}

TEST_F(Lifecycle, GoingBackDuringAnAnimationLeavesTheUncoveredScreenShown) {
    setAnimationsEnabled(true);
    auto a = make("A");
    auto nav = std::make_shared<NavigationController>(a);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();

    // Back at once after a push: the push's end must not hide A, which is on top again.
    nav->pushViewController(make("B"), true);
    nav->popViewControllerAnimated(true);
    // Three transition lengths give both the push and the pop time to end.
    testkit::runMainQueueFor(std::chrono::milliseconds(kTransitionMs * 3));
    EXPECT_EQ(nav->topViewController(), a);
    // A must be visible even though the push's finishing step runs after the pop.
    EXPECT_TRUE(a->view()->isVisible());

    // Dismissed while still sliding in: the end of the presentation must not hide A again.
    auto c = make("C");
    a->presentViewController(c, true);
    // Dismissed before the presentation's animation has finished.
    c->dismissViewControllerAnimated(true);
    testkit::runMainQueueFor(std::chrono::milliseconds(kTransitionMs * 3));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_TRUE(nav->view()->isVisible());
    EXPECT_TRUE(a->view()->isVisible());
    setAnimationsEnabled(false);
}

// The sheet's only owner is its presentation; tapping cancel starts an animated dismissal whose
// end drops that last reference, and the presenter must still be cleared afterwards.
TEST_F(Lifecycle, AnAnimatedDismissalMayReleaseTheLastHoldOnTheDismissedController) {
    setAnimationsEnabled(true);
    auto a = make("A");
    window.setRootViewController(a);
    window.makeKeyAndVisible();
    std::weak_ptr<AlertController> weak;
    {
        // Held only by its presentation, as a sheet that nobody keeps.
        auto sheet =
            AlertController::alertControllerWithTitle(std::nullopt, std::nullopt, AlertControllerStyle::actionSheet);
        sheet->addAction(AlertAction::actionWithTitle("cancel", AlertActionStyle::cancel));
        weak = sheet;
        a->presentViewController(sheet, true);
    }
    // Two transition lengths let the presentation finish before the action is tapped.
    testkit::runMainQueueFor(std::chrono::milliseconds(kTransitionMs * 2));
    ASSERT_TRUE(weak.lock());
    EXPECT_TRUE(weak.lock()->tapAction("cancel"));
    ASSERT_TRUE(testkit::runMainQueueUntil([&] { return weak.expired(); }));
    // One more transition so anything still queued after the release has run before A is checked.
    testkit::runMainQueueFor(std::chrono::milliseconds(kTransitionMs));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    setAnimationsEnabled(false);
}

// The window is destroyed at the end of the block while the alert is still animating in, and the
// alert must still be released.
TEST_F(Lifecycle, AWindowClosedWhileAPresentationAnimatesTakesItDown) {
    setAnimationsEnabled(true);
    std::weak_ptr<AlertController> weak;
    {
        Window closing;
        auto a = make("A");
        closing.setRootViewController(a);
        closing.makeKeyAndVisible();
        // Held only by its presentation, which is still running when the window goes.
        auto alert = AlertController::alertControllerWithTitle("?", std::nullopt, AlertControllerStyle::alert);
        weak = alert;
        a->presentViewController(alert, true);
    }
    ASSERT_TRUE(testkit::runMainQueueUntil([&] { return weak.expired(); }));
    setAnimationsEnabled(false);
}

TEST_F(Lifecycle, HidingTheWindowReachesWhatIsOnScreen) {
    auto a = make("A");
    window.setRootViewController(a);
    window.makeKeyAndVisible();
    auto c = make("C");
    a->presentViewController(c, false);
    take();
    window.hide();
    // Hiding and showing the window reaches only the presented controller on top, not A beneath
    // it.
    EXPECT_EQ(take(), (Log{"C.viewWillDisappear", "C.viewDidDisappear"}));
    window.show();
    EXPECT_EQ(take(), (Log{"C.viewWillAppear", "C.viewDidAppear"}));
    // With the covering controller gone, the root is what the window shows.
    c->dismissViewControllerAnimated(false);
    // Drops the dismissal's entries so only the hide and show are checked.
    take();
    window.hide();
    EXPECT_EQ(take(), (Log{"A.viewWillDisappear", "A.viewDidDisappear"}));
    window.show();
    EXPECT_EQ(take(), (Log{"A.viewWillAppear", "A.viewDidAppear"}));
}

TEST_F(Lifecycle, TabSwitchMovesAppearanceBetweenTabs) {
    auto tabs = std::make_shared<TabBarController>();
    auto navA = std::make_shared<NavigationController>(make("A"));
    tabs->setViewControllers({navA, make("B")});
    window.setRootViewController(tabs);
    window.makeKeyAndVisible();
    // Only the selected tab loads at first; A is reached through its navigation controller.
    EXPECT_EQ(take(), (Log{"A.viewDidLoad", "A.viewWillAppear", "A.viewDidAppear"}));
    tabs->tapTab(1);
    // The second tab loads lazily on its first selection, between A's will-disappear and B's
    // will-appear.
    EXPECT_EQ(take(), (Log{"A.viewWillDisappear", "B.viewDidLoad", "B.viewWillAppear", "A.viewDidDisappear",
                           "B.viewDidAppear"}));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    // A controller nested in a navigation controller still finds the tab bar controller above it.
    EXPECT_EQ(navA->topViewController()->tabBarController(), tabs);
}

// The window goes no smaller than the phone's width, at which every screen is whole, nor lower
// than that, so that it still turns on its side; larger it goes freely.
TEST_F(Lifecycle, WindowHasAMinimumSize) {
    window.makeKeyAndVisible();
    // A 150 by 150 request is raised to `kPhoneWidth` on both sides; in the next request 260 is
    // below `kPhoneWidth` and rises to it, while 700 is kept.
    window.resize(150, 150);
    EXPECT_EQ(window.size(), QSize(Window::kPhoneWidth, Window::kPhoneWidth));
    window.resize(260, 700);
    EXPECT_EQ(window.size(), QSize(Window::kPhoneWidth, 700));
    window.resize(1280, 800);
    EXPECT_EQ(window.size(), QSize(1280, 800));
}

TEST_F(Lifecycle, LayoutPassesFollowSizeChanges) {
    auto a = make("A");
    window.setRootViewController(a);
    window.makeKeyAndVisible();
    // The raw journal is read here instead of through `take()`, which filters through
    // `appearances`.
    journal->clear();
    window.resize(500, 600);
    // A resize runs a layout pass at once, will before did; more entries may follow, so only the
    // first two are checked.
    ASSERT_GE(journal->size(), 2u);
    EXPECT_EQ((*journal)[0], "A.viewWillLayoutSubviews");
    EXPECT_EQ((*journal)[1], "A.viewDidLayoutSubviews");
    journal->clear();
    a->setNeedsLayout();
    a->setNeedsLayout();
    // `setNeedsLayout` only schedules a pass, and two requests before it runs give a single pass
    // on the main queue.
    EXPECT_TRUE(journal->empty());
    testkit::runMainQueueFor(std::chrono::milliseconds(20));
    EXPECT_EQ(*journal, (Log{"A.viewWillLayoutSubviews", "A.viewDidLayoutSubviews"}));
}

namespace {
// Records the identifier of the segue it prepares and retitles the destination, so the test sees
// both that `prepareForSegue` ran and that it got the very controller that was pushed.
class Source : public Recorder {
public:
    using Recorder::Recorder;
    std::string seen;
    void prepareForSegue(StoryboardSegue& segue, void*) override {
        seen = segue.identifier;
        segue.destination->setTitle("prepared");
    }
};
}  // namespace

TEST_F(Lifecycle, StoryboardMakesScenesWithTheirLayoutBeforeViewDidLoad) {
    auto sb = Storyboard::create();
    // The second function is the scene's layout; it runs on the new controller before its view
    // loads and supplies the view itself.
    sb->registerScene(
        "Scene", [this] { return make("S"); },
        [this](ViewController& vc) {
            journal->push_back("layout");
            vc.setView(new QWidget);
        });
    sb->registerScene("Source", [this] { return std::make_shared<Source>("Src", journal); });
    sb->registerSegue("SourceToScene", "Scene");
    // An unregistered identifier yields nullptr rather than a controller.
    EXPECT_EQ(sb->instantiateViewControllerWithIdentifier("Missing"), nullptr);

    auto source = sb->instantiate<Source>("Source");
    ASSERT_TRUE(source);
    // A controller made by the storyboard points back to it.
    EXPECT_EQ(source->storyboard(), sb);
    auto nav = std::make_shared<NavigationController>(source);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    journal->clear();

    // The segue builds the registered destination scene, runs its layout, passes it through
    // `prepareForSegue`, and pushes it onto the source's navigation controller.
    source->performSegueWithIdentifier("SourceToScene", nullptr);
    EXPECT_EQ(source->seen, "SourceToScene");
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController()->title(), "prepared");
    const Log log = appearances(journal);
    ASSERT_GE(log.size(), 2u);
    // The layout entry comes before `viewDidLoad`, so the scene's view exists before the
    // controller sees it loaded.
    EXPECT_EQ(log[0], "layout");
    EXPECT_EQ(log[1], "S.viewDidLoad");
}
