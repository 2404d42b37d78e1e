/*
 * Keeps a list of child controllers and the index of the selected one, and shows only that child's
 * view in a fill area above a tab bar. setViewControllers replaces the children and resets the
 * selection to 0. loadView builds the column of content area and bar. showSelected hands the
 * selected child to embed and refreshes the bar, and does nothing until the view is loaded.
 * setSelectedIndex swaps children, wrapping the swap in appearance transitions only while this
 * controller is appearing or has appeared.
 */
#include "platform/ui/tab_bar_controller.h"

#include <QVBoxLayout>

#include "platform/ui/fill_widget.h"
#include "platform/ui/tab_bar.h"

namespace platform::ui {

TabBarController::TabBarController() = default;

void TabBarController::setViewControllers(std::vector<ViewControllerPtr> vcs) {
    // Iterates a copy, so removing children cannot disturb the list being walked.
    for (auto& c : std::vector<ViewControllerPtr>(childViewControllers())) {
        if (c->isViewLoaded()) c->view()->hide();
        c->removeFromParentViewController();
    }
    for (auto& vc : vcs) addChildViewController(vc);
    // Reset to 0 even for an empty list, where selectedViewController then yields nullptr.
    selected_ = 0;
    showSelected();
}

ViewControllerPtr TabBarController::selectedViewController() const {
    const auto& vcs = childViewControllers();
    return selected_ >= 0 && selected_ < static_cast<int>(vcs.size()) ? vcs[selected_] : nullptr;
}

std::vector<ViewController*> TabBarController::appearanceChildren() const {
    // Only the selected child takes part in appearance; the other tabs get no appearance calls.
    if (auto s = selectedViewController()) return {s.get()};
    return {};
}

TabBar* TabBarController::tabBar() { return tabBar_; }

void TabBarController::loadView() {
    auto* root = plainView();
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    content_ = new FillWidget(root);
    tabBar_ = new TabBar(this, root);
    column->addWidget(content_, 1);
    column->addWidget(tabBar_);
    setView(root);
    // Catches up on a selection set before the view existed, when showSelected returned early on a
    // null content_.
    showSelected();
}

void TabBarController::showSelected() {
    if (!content_) return;
    if (auto s = selectedViewController()) embed(*s, content_);
    tabBar_->refresh();
}

void TabBarController::setSelectedIndex(int index) {
    // Out-of-range indices and the current index are ignored, so no transition runs for a repeat
    // tap.
    if (index < 0 || index >= static_cast<int>(childViewControllers().size()) || index == selected_) return;
    auto from = selectedViewController();
    selected_ = index;
    auto to = selectedViewController();
    // Outside appearing or appeared, children swap without any appearance calls.
    const bool live = appearanceState() == AppearanceState::appeared || appearanceState() == AppearanceState::appearing;
    if (live) {
        from->beginAppearanceTransition(false, false);
        to->beginAppearanceTransition(true, false);
    }
    showSelected();
    // The old view is hidden after the new one is shown, and only once the content area exists.
    if (content_ && from->isViewLoaded()) from->view()->hide();
    if (live) {
        from->endAppearanceTransition();
        to->endAppearanceTransition();
    }
}

}  // namespace platform::ui
