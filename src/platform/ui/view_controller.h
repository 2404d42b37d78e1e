#pragma once
// View controllers over Qt widgets: a lazily loaded view, the appearance and layout calls in the
// platform's order, modal presentation and child controllers.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/bar_button_item.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_item.h"

namespace platform::ui {

class NavigationController;
class TabBarController;
class Storyboard;
class Window;
class ViewController;

using ViewControllerPtr = std::shared_ptr<ViewController>;

enum class ModalPresentationStyle { fullScreen = 0, overFullScreen = 5, popover = 7 };
enum class AppearanceState { disappeared, appearing, appeared, disappearing };

enum PopoverArrowDirection : unsigned { arrowUp = 1, arrowDown = 2, arrowLeft = 4, arrowRight = 8, arrowAny = 15 };

// Where a controller presented as a popover (on a pad) points: a source view and rectangle, or a
// bar button item.
struct PopoverPresentation {
    QPointer<QWidget> sourceView;
    QRect sourceRect;
    std::shared_ptr<BarButtonItem> barButtonItem;
    unsigned permittedArrowDirections = arrowAny;
    // The anchor in the coordinates of `window`, or a null rectangle.
    QRect anchorIn(const QWidget* window) const;
};

struct TabBarItem {
    std::string title;
    Image image;
};

struct StoryboardSegue {
    std::string identifier;
    ViewController* source = nullptr;
    ViewControllerPtr destination;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    using Completion = std::function<void()>;

    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The view, loaded on first use: loadView, then viewDidLoad.
    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeeded() { view(); }
    // A scene's layout: builds the view and its subviews, apart from the behaviour.
    void setLayoutBuilder(std::function<void(ViewController&)> builder) { layoutBuilder_ = std::move(builder); }
    // For loadView overrides and layout builders.
    void setView(QWidget* view);

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void prepareForSegue(StoryboardSegue& /*segue*/, void* /*sender*/) {}
    // Whether the screen would rather have the system's home indicator hidden.
    virtual bool prefersHomeIndicatorAutoHidden() const { return false; }
    // Brings the interface in line with the device orientation.
    static void attemptRotationToDeviceOrientation();

    // Runs a layout pass now (viewWillLayoutSubviews, layout, viewDidLayoutSubviews).
    void layoutIfNeeded();
    // Asks for a layout pass in a later turn of the main queue.
    void setNeedsLayout();

    std::string title() const { return title_; }
    void setTitle(const std::string& title);
    NavigationItem& navigationItem() { return navigationItem_; }
    TabBarItem& tabBarItem() { return tabBarItem_; }

    // Modal presentation. The presentation belongs to the outermost container, as on the phone.
    void presentViewController(ViewControllerPtr vc, bool animated, Completion completion = {});
    // Dismisses what this controller (or its container) presents, or else this controller itself.
    void dismissViewControllerAnimated(bool animated, Completion completion = {});
    ViewControllerPtr presentedViewController() const;
    ViewControllerPtr presentingViewController() const;
    // With the popover style on a pad, the presented view floats next to this anchor at its
    // preferred content size; on a phone it covers the window.
    PopoverPresentation& popoverPresentationController() { return popover_; }
    QSize preferredContentSize() const { return preferredSize_; }
    void setPreferredContentSize(QSize size) { preferredSize_ = size; }
    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s) { presentationStyle_ = s; }

    ViewControllerPtr parentViewController() const { return parent_.lock(); }
    const std::vector<ViewControllerPtr>& childViewControllers() const { return children_; }
    void addChildViewController(ViewControllerPtr child);
    void removeFromParentViewController();
    std::shared_ptr<NavigationController> navigationController() const;
    std::shared_ptr<TabBarController> tabBarController() const;

    std::shared_ptr<Storyboard> storyboard() const { return storyboard_.lock(); }
    void setStoryboard(std::shared_ptr<Storyboard> sb) { storyboard_ = sb; }
    // Makes the segue's destination, lets prepareForSegue see it, then pushes (inside a
    // navigation controller) or presents it.
    void performSegueWithIdentifier(const std::string& identifier, void* sender);

    AppearanceState appearanceState() const { return appearance_; }
    // Containers and windows drive their children's appearance with these two.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    // The window that shows this controller, if any.
    Window* window() const;
    void setWindow(Window* w) { window_ = w; }

protected:
    // The children whose appearance follows this controller's (the visible ones).
    virtual std::vector<ViewController*> appearanceChildren() const { return {}; }

private:
    friend class Window;
    friend class NavigationController;
    friend class TabBarController;
    ViewController* presentationHost();
    const ViewController* presentationHost() const;
    void runLayoutPass();
    void finishDismissal(bool animated, Completion completion);

    QPointer<QWidget> view_;
    QObject* layoutWatcher_ = nullptr;
    std::function<void(ViewController&)> layoutBuilder_;
    bool loading_ = false;
    bool layoutPending_ = false;
    std::string title_;
    NavigationItem navigationItem_;
    TabBarItem tabBarItem_;
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::fullScreen;
    PopoverPresentation popover_;
    QSize preferredSize_{320, 400};
    ViewControllerPtr presented_;
    std::weak_ptr<ViewController> presenting_;
    std::weak_ptr<ViewController> parent_;
    std::vector<ViewControllerPtr> children_;
    std::weak_ptr<Storyboard> storyboard_;
    AppearanceState appearance_ = AppearanceState::disappeared;
    Window* window_ = nullptr;
    bool transitioning_ = false;
    bool lastAnimated_ = false;
};

}  // namespace platform::ui
