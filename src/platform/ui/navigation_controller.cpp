/*
 * Keeps a stack of child controllers, shows the top one in a content area under a NavigationBar,
 * and slides views in and out when the stack changes. Each change edits the child list first, then
 * embeds the new top, refreshes the bar and hands over to transition, which moves one view, ends
 * the appearance calls and hides the view that left. The root given to the constructor is added on
 * first use. The view parts exist only after loadView; before then, stack changes are kept without
 * any drawing.
 */
#include "platform/ui/navigation_controller.h"

#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/animation.h"
#include "platform/ui/fill_widget.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/toolbar.h"

namespace platform::ui {

NavigationController::NavigationController(ViewControllerPtr root) {
    // Kept aside rather than added here; ensureRoot adds it on the first call that reads or
    // changes the stack.
    if (root) rootToAdd_ = std::move(root);
}

void NavigationController::ensureRoot() {
    if (rootToAdd_) addChildViewController(std::exchange(rootToAdd_, nullptr));
}

ViewControllerPtr NavigationController::topViewController() const {
    const_cast<NavigationController*>(this)->ensureRoot();
    return childViewControllers().empty() ? nullptr : childViewControllers().back();
}

ViewControllerPtr NavigationController::visibleViewController() const {
    if (auto p = presentedViewController()) return p;
    return topViewController();
}

std::vector<ViewController*> NavigationController::appearanceChildren() const {
    if (auto top = topViewController()) return {top.get()};
    return {};
}

void NavigationController::loadView() {
    ensureRoot();
    auto* root = plainView();
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new NavigationBar(this, root);
    content_ = new FillWidget(root);
    toolbar_ = new Toolbar(root);
    toolbar_->setVisible(false);
    column->addWidget(bar_);
    column->addWidget(content_, 1);
    column->addWidget(toolbar_);
    setView(root);
    showTop();
}

void NavigationController::showTop() {
    if (!content_) return;
    if (auto top = topViewController()) embed(*top, content_);
    bar_->refresh();
}

NavigationBar* NavigationController::navigationBar() {
    // view() comes first, since bar_ is only made by loadView.
    view();
    return bar_;
}

Toolbar* NavigationController::toolbar() {
    view();
    return toolbar_;
}

void NavigationController::pushViewController(ViewControllerPtr vc, bool animated) {
    ensureRoot();
    if (!vc) return;
    auto from = topViewController();
    addChildViewController(vc);
    // Without a loaded view, the stack changes but nothing is shown or animated.
    if (!content_) return;
    embed(*vc, content_)->raise();
    bar_->refresh();
    transition(from, vc, true, animated, {});
}

ViewControllerPtr NavigationController::popViewControllerAnimated(bool animated) {
    ensureRoot();
    // The root is never popped: with one controller or none, this returns null.
    if (childViewControllers().size() < 2) return nullptr;
    auto from = topViewController();
    from->removeFromParentViewController();
    auto to = topViewController();
    if (content_) {
        embed(*to, content_);
        bar_->refresh();
        transition(from, to, false, animated, {});
    }
    return from;
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewControllerAnimated(bool animated) {
    ensureRoot();
    std::vector<ViewControllerPtr> popped;
    if (childViewControllers().size() < 2) return popped;
    auto from = topViewController();
    while (childViewControllers().size() > 1) {
        auto vc = childViewControllers().back();
        vc->removeFromParentViewController();
        // Inserting at the front leaves the popped controllers in stack order, bottom first; only
        // the old top slides, and the ones under it are just hidden.
        popped.insert(popped.begin(), vc);
        if (vc != from && vc->view_) vc->view_->hide();
    }
    auto to = topViewController();
    if (content_) {
        embed(*to, content_);
        bar_->refresh();
        transition(from, to, false, animated, {});
    }
    return popped;
}

void NavigationController::setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated) {
    ensureRoot();
    auto from = topViewController();
    while (!childViewControllers().empty()) childViewControllers().back()->removeFromParentViewController();
    for (auto& vc : vcs) addChildViewController(vc);
    auto to = topViewController();
    // The same top, including both being empty: no slide, just show it again.
    if (!content_ || from == to) {
        if (content_) showTop();
        return;
    }
    // The old top is hidden at once, and the new one slides in as for a push.
    if (from && from->view_) from->view_->hide();
    showTop();
    transition(from, to, true, animated, {});
}

void NavigationController::transition(ViewControllerPtr from, ViewControllerPtr to, bool push, bool animated,
                                      std::function<void()> after) {
    // Appearance calls go out only while this controller is itself on screen or coming on.
    const bool live = appearanceState() == AppearanceState::appeared || appearanceState() == AppearanceState::appearing;
    if (live) {
        if (from) from->beginAppearanceTransition(false, animated);
        if (to) to->beginAppearanceTransition(true, animated);
    }
    QWidget* moving = push ? (to ? to->view_.data() : nullptr) : (from ? from->view_.data() : nullptr);
    const int width = content_->width();
    // In right-to-left layout the slide runs the other way, so a pushed view comes in from the
    // left.
    const int sign = content_->layoutDirection() == Qt::RightToLeft ? -1 : 1;
    if (moving) moving->setProperty(FillWidget::kMoving, true);
    // On a pop, the leaving view is raised so it slides off above the one under it.
    if (!push && to && to->view_ && moving) moving->raise();
    animate(
        live ? content_ : nullptr, animated,
        [moving, push, width, sign](double t) {
            // Push moves from sign·width to 0 as t goes 0→1; pop moves from 0 to sign·width. With
            // width 320, t = 0.25 puts a pushed view at 240.
            if (moving) moving->move(static_cast<int>(sign * width * (push ? 1.0 - t : t)), 0);
        },
        [this, from, to, live, moving, after] {
            if (moving) {
                moving->setProperty(FillWidget::kMoving, false);
                moving->move(0, 0);
            }
            // A pop that came back to `from` while this ran has made it the top again: keep it shown.
            if (from && from != to && from != topViewController() && from->view_) from->view_->hide();
            if (live) {
                if (from) from->endAppearanceTransition();
                if (to) to->endAppearanceTransition();
            }
            if (after) after();
            if (bar_) bar_->refresh();
        });
}

void NavigationController::tapBackButton() {
    // Pops only when the back button is shown, as a user could not tap it otherwise.
    if (bar_ && bar_->isBackButtonShown()) popViewControllerAnimated(true);
}

}  // namespace platform::ui
