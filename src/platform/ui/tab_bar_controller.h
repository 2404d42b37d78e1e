#pragma once
// Controllers side by side, one shown at a time, picked with the tab bar at the bottom.

#include <vector>

#include "platform/ui/view_controller.h"

namespace platform::ui {

class TabBar;

class TabBarController : public ViewController {
public:
    TabBarController();
    void setViewControllers(std::vector<ViewControllerPtr> vcs);
    const std::vector<ViewControllerPtr>& viewControllers() const { return childViewControllers(); }
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    ViewControllerPtr selectedViewController() const;
    TabBar* tabBar();
    // As the user would: taps a tab.
    void tapTab(int index) { setSelectedIndex(index); }

    void loadView() override;

protected:
    std::vector<ViewController*> appearanceChildren() const override;

private:
    void showSelected();
    int selected_ = 0;
    QWidget* content_ = nullptr;
    TabBar* tabBar_ = nullptr;
};

}  // namespace platform::ui
