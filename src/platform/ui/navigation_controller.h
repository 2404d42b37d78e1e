#pragma once
// A stack of controllers under a navigation bar, pushed and popped with a slide.

#include <functional>
#include <vector>

#include "platform/ui/view_controller.h"

namespace platform::ui {

class NavigationBar;
class Toolbar;

class NavigationController : public ViewController {
public:
    explicit NavigationController(ViewControllerPtr root = nullptr);

    void pushViewController(ViewControllerPtr vc, bool animated);
    ViewControllerPtr popViewControllerAnimated(bool animated);
    std::vector<ViewControllerPtr> popToRootViewControllerAnimated(bool animated);
    const std::vector<ViewControllerPtr>& viewControllers() const {
        const_cast<NavigationController*>(this)->ensureRoot();
        return childViewControllers();
    }
    void setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated);
    ViewControllerPtr topViewController() const;
    // The presented controller when there is one, else the top one.
    ViewControllerPtr visibleViewController() const;

    NavigationBar* navigationBar();
    Toolbar* toolbar();
    // As the user would: taps the back button.
    void tapBackButton();

    void loadView() override;

protected:
    std::vector<ViewController*> appearanceChildren() const override;

private:
    void transition(ViewControllerPtr from, ViewControllerPtr to, bool push, bool animated,
                    std::function<void()> after);
    void showTop();
    void ensureRoot();
    ViewControllerPtr rootToAdd_;
    NavigationBar* bar_ = nullptr;
    Toolbar* toolbar_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace platform::ui
