#pragma once
// View controllers over Qt widgets: a lazily loaded view, the appearance and layout calls in the
// platform's order, modal presentation, navigation items, navigation and tab bar controllers,
// and the window that hosts them.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/image.h"

class QVBoxLayout;
class QStackedLayout;

namespace platform::ui {

class NavigationController;
class TabBarController;
class Storyboard;
class Window;
class ViewController;

using ViewControllerPtr = std::shared_ptr<ViewController>;

enum class ModalPresentationStyle { fullScreen = 0, overFullScreen = 5, popover = 7 };
enum class AppearanceState { disappeared, appearing, appeared, disappearing };

// Title, prompt and bar buttons that a controller shows in its navigation controller's bar.
class NavigationItem : public QObject {
    Q_OBJECT
public:
    std::string title() const { return title_; }
    void setTitle(const std::string& t) { title_ = t; emit changed(); }
    std::string prompt() const { return prompt_; }
    void setPrompt(const std::string& p) { prompt_ = p; emit changed(); }

    const BarButtonItems& leftBarButtonItems() const { return left_; }
    const BarButtonItems& rightBarButtonItems() const { return right_; }
    std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) { setLeftBarButtonItems(item ? BarButtonItems{item} : BarButtonItems{}); }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) { setRightBarButtonItems(item ? BarButtonItems{item} : BarButtonItems{}); }
    void setLeftBarButtonItems(BarButtonItems items) { left_ = std::move(items); emit changed(); }
    void setRightBarButtonItems(BarButtonItems items) { right_ = std::move(items); emit changed(); }
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool h) { hidesBack_ = h; emit changed(); }

signals:
    void changed();

private:
    std::string title_, prompt_;
    BarButtonItems left_, right_;
    bool hidesBack_ = false;
};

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

class NavigationBar;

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

// The bar at the top of a navigation controller: prompt, title, back button and bar buttons.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    explicit NavigationBar(NavigationController* owner, QWidget* parent = nullptr);
    void refresh();
    std::string titleText() const;
    std::string promptText() const;
    bool isBackButtonShown() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    NavigationController* owner_;
    QMetaObject::Connection itemConnection_;
    Label* prompt_;
    Label* title_;
    QWidget* leading_;
    QWidget* trailing_;
    Button* back_;
};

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

class TabBar : public QWidget {
    Q_OBJECT
public:
    explicit TabBar(TabBarController* owner, QWidget* parent = nullptr);
    void refresh();
    QSize sizeHint() const override { return {320, 52}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QRect tabRect(int index) const;
    TabBarController* owner_;
};

// The application's window: a phone-shaped top-level widget with a root controller and the
// layers of presented controllers over it.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    static constexpr int kPhoneWidth = 390;
    static constexpr int kPhoneHeight = 760;
    // The smallest the window goes, at which every screen is whole: the phone's width, which the
    // screens are laid out for, and as high, so that the window turned on its side fits too.
    static constexpr int kMinimumWidth = kPhoneWidth;
    static constexpr int kMinimumHeight = kPhoneWidth;
    // Layers with this property set keep their own frame when the window changes size.
    static constexpr const char* kFloating = "pellamoFloating";

    void setRootViewController(ViewControllerPtr root);
    ViewControllerPtr rootViewController() const { return root_; }
    // Shows the window and makes it the one that hosts the application-wide overlays.
    void makeKeyAndVisible();
    static Window* keyWindow();
    // The widget that presented views and overlays are placed in, covering the window.
    void addLayer(QWidget* layer);
    void removeLayer(QWidget* layer);

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    // The controllers the user sees, which the window's hiding and showing reach.
    std::vector<ViewControllerPtr> controllersOnScreen() const;

    ViewControllerPtr root_;
    std::vector<QPointer<QWidget>> layers_;
};

}  // namespace platform::ui
