/*
 * Implements the controller life cycle: the view is loaded on first request, and a watcher
 * parented to it runs the layout pass on each resize. A modal presentation belongs to the
 * outermost container, which holds the presented controller strongly while the presented one
 * points back weakly. Appearance calls go first to the controller and then to its
 * appearanceChildren. Presentation and dismissal hand their moves to animate, and their end
 * callbacks reach the host through Later, so a shared controller destroyed during the animation is
 * seen as null.
 */
#include "platform/ui/view_controller.h"

#include <QEvent>
#include <QLayout>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/fill_widget.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/tab_bar.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {

// Runs a controller's layout pass whenever its view changes size.
class LayoutWatcher : public QObject {
public:
    // Parented to the view, the watcher is deleted with it; returning false lets the resize reach
    // the view as usual.
    LayoutWatcher(QWidget* view, std::function<void()> pass) : QObject(view), pass_(std::move(pass)) {
        view->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) pass_();
        return false;
    }

private:
    std::function<void()> pass_;
};

void warn(const char* text) { std::fprintf(stderr, "platform/ui: %s\n", text); }

// A controller as a transition's end finds it: through its owner when shared (it may be gone by
// then), else as it is.
struct Later {
    // weak_from_this is expired when no shared_ptr owns the controller, and then the raw pointer
    // is used as is.
    explicit Later(ViewController* vc) : weak(vc->weak_from_this()), raw(vc), shared(!weak.expired()) {}
    ViewController* get() const {
        if (!shared) return raw;
        auto p = weak.lock();
        // For a shared controller the raw pointer is returned only while some shared_ptr still
        // owns it.
        return p ? raw : nullptr;
    }
    std::weak_ptr<ViewController> weak;
    ViewController* raw;
    bool shared;
};

}  // namespace

// A bar button item with a view takes precedence over sourceView. A null sourceRect means the
// whole source view, and a view in another window, or no window, gives a null rectangle.
QRect PopoverPresentation::anchorIn(const QWidget* window) const {
    auto place = [window](const QWidget* v, QRect r) {
        if (!v || !window || v->window() != window) return QRect();
        return QRect(v->mapTo(window, r.topLeft()), r.size());
    };
    if (barButtonItem && barButtonItem->view()) return place(barButtonItem->view(), barButtonItem->view()->rect());
    if (sourceView) return place(sourceView, sourceRect.isNull() ? sourceView->rect() : sourceRect);
    return {};
}

ViewController::ViewController() = default;

ViewController::~ViewController() {
    if (view_) delete view_.data();
}

QWidget* ViewController::view() {
    // loading_ stops re-entry: view() called from inside loadView returns the current view,
    // possibly null, instead of loading again. viewDidLoad runs after the flag is cleared, so it
    // sees the loaded view.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        // An overridden loadView that sets no view falls back to plainView().
        if (!view_) setView(plainView());
        loading_ = false;
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() {
    if (layoutBuilder_) layoutBuilder_(*this);
    if (!view_) setView(plainView());
}

void ViewController::setView(QWidget* view) {
    view_ = view;
    // Each call makes a new watcher on the given view, owned by that view.
    if (view) layoutWatcher_ = new LayoutWatcher(view, [this] { runLayoutPass(); });
}

void ViewController::runLayoutPass() {
    // The flag is cleared first, so a setNeedsLayout made from the layout callbacks schedules
    // another pass.
    layoutPending_ = false;
    viewWillLayoutSubviews();
    if (view_ && view_->layout()) view_->layout()->activate();
    viewDidLayoutSubviews();
}

void ViewController::layoutIfNeeded() {
    if (view()) runLayoutPass();
}

void ViewController::setNeedsLayout() {
    // Repeated calls before the queued pass runs collapse into one pass. A layoutIfNeeded in
    // between clears the flag, so the queued lambda then does nothing. The timer's context is the
    // view, so the pass is dropped if the view is deleted first.
    if (layoutPending_ || !view()) return;
    layoutPending_ = true;
    QTimer::singleShot(0, view_.data(), [this] {
        if (layoutPending_) runLayoutPass();
    });
}

void ViewController::attemptRotationToDeviceOrientation() { Application::attemptRotationToDeviceOrientation(); }

void ViewController::setTitle(const std::string& title) {
    title_ = title;
    navigationItem_.setTitle(title);
    tabBarItem_.title = title;
    // The tab bar is refreshed so that a title shown in it follows the change.
    if (auto tab = tabBarController(); tab && tab->tabBar()) tab->tabBar()->refresh();
}

ViewController* ViewController::presentationHost() {
    // For example, a screen inside a navigation controller inside a tab bar controller resolves to
    // the tab bar controller.
    ViewController* vc = this;
    while (auto p = vc->parent_.lock()) vc = p.get();
    return vc;
}

const ViewController* ViewController::presentationHost() const {
    return const_cast<ViewController*>(this)->presentationHost();
}

Window* ViewController::window() const {
    // The window set on this controller comes first, then the parent chain's, then the
    // presenter's.
    if (window_) return window_;
    if (auto p = parent_.lock()) return p->window();
    if (auto p = presenting_.lock()) return p->window();
    return nullptr;
}

ViewControllerPtr ViewController::presentedViewController() const { return presentationHost()->presented_; }

ViewControllerPtr ViewController::presentingViewController() const { return presentationHost()->presenting_.lock(); }

void ViewController::presentViewController(ViewControllerPtr vc, bool animated, Completion completion) {
    ViewController* host = presentationHost();
    // A null controller, the host itself, or a controller that is already presented is refused. A
    // host presents one controller at a time, so deeper stacks are made by presenting from the
    // presented one.
    if (!vc || vc.get() == host || vc->presenting_.lock()) {
        warn("cannot present a controller that is already presented");
        return;
    }
    if (host->presented_) {
        warn("cannot present: the controller is already presenting another one");
        return;
    }
    host->presented_ = vc;
    vc->presenting_ = host->weak_from_this();
    // The view is loaded here even without a window, so viewDidLoad runs either way.
    QWidget* v = vc->view();
    Window* w = host->window();
    if (w) {
        w->addLayer(v);
        v->show();
        v->raise();
    }
    // Worked example: a 390 by 760 window gives a bound of 370 by 740, so a 320 by 400 preferred
    // size stays. An anchor with bottom 100 and centre x 195 gives 100 + 10 + 400 = 510, which
    // fits, so the popover goes below at y = min(110, 360) = 110 and x = clamp(35, 10, 60) = 35.
    if (w && vc->presentationStyle_ == ModalPresentationStyle::popover &&
        Application::sharedApplication().userInterfaceIdiom() == UserInterfaceIdiom::pad) {
        const QRect anchor = vc->popover_.anchorIn(w);
        if (!anchor.isNull()) {
            const QSize s = vc->preferredSize_.boundedTo(w->size() - QSize(20, 20));
            // The popover goes below when it fits there, or when the down arrow is not permitted.
            const bool below = anchor.bottom() + 10 + s.height() <= w->height() ||
                               !(vc->popover_.permittedArrowDirections & arrowDown);
            const int x =
                std::clamp(anchor.center().x() - s.width() / 2, 10, std::max(10, w->width() - s.width() - 10));
            const int y = below ? std::min(anchor.bottom() + 10, w->height() - s.height())
                                : std::max(0, anchor.top() - 10 - s.height());
            // With kFloating set, a window resize keeps this frame instead of stretching the view
            // to the whole window.
            v->setProperty(Window::kFloating, true);
            v->setGeometry(QRect(QPoint(x, y), s));
        }
    }
    // Only fullScreen covers the host, so only then does the host go through a disappearing
    // transition; overFullScreen and popover leave it appeared.
    const bool covers = vc->presentationStyle_ == ModalPresentationStyle::fullScreen;
    // Appearance calls are made only while the host is appearing or appeared; presenting from an
    // off-screen host leaves both states alone.
    const bool live = host->appearance_ == AppearanceState::appeared || host->appearance_ == AppearanceState::appearing;
    if (live) {
        if (covers) host->beginAppearanceTransition(false, animated);
        vc->beginAppearanceTransition(true, animated);
    }
    const int height = w ? w->height() : 0;
    // Without a window animate gets a null widget. The step slides a covering view up from y =
    // height at t = 0 to y = 0 at t = 1; with a height of 760, t = 0.5 places it at y = 380.
    animate(
        w ? v : nullptr, animated,
        [v, covers, height](double t) {
            if (covers) v->move(0, static_cast<int>((1.0 - t) * height));
        },
        [later = Later(host), vc, covers, live, completion] {
            ViewController* host = later.get();
            if (live) {
                if (covers && host) host->endAppearanceTransition();
                vc->endAppearanceTransition();
            }
            // A dismissal that began while this slid in has shown the host again: leave it so.
            if (host && covers && host->view_ && host->window() && host->presented_ == vc && !vc->transitioning_)
                host->view_->hide();
            if (completion) completion();
        });
}

void ViewController::dismissViewControllerAnimated(bool animated, Completion completion) {
    // When the host presents something, that controller and everything above it go; otherwise, if
    // the host was itself presented, its presenter dismisses it. When neither holds, nothing
    // happens.
    ViewController* host = presentationHost();
    if (host->presented_) {
        host->finishDismissal(animated, std::move(completion));
    } else if (auto presenter = host->presenting_.lock()) {
        presenter->finishDismissal(animated, std::move(completion));
    }
}

void ViewController::finishDismissal(bool animated, Completion completion) {
    ViewControllerPtr b = presented_;
    // A second dismissal during the animation is ignored through transitioning_, which the end
    // callback clears.
    if (!b || b->transitioning_) return;
    if (b->presented_) b->finishDismissal(false, {});  // everything above goes first
    b->transitioning_ = true;
    const bool covers = b->presentationStyle_ == ModalPresentationStyle::fullScreen;
    const bool live = b->appearance_ == AppearanceState::appeared || b->appearance_ == AppearanceState::appearing;
    // The host's view is shown before the slide, so it is there beneath the departing view.
    if (covers && view_) view_->show();
    if (live) {
        b->beginAppearanceTransition(false, animated);
        if (covers) beginAppearanceTransition(true, animated);
    }
    Window* w = window();
    QWidget* v = b->view_;
    const int height = w ? w->height() : 0;
    animate(
        w ? v : nullptr, animated,
        [v, covers, height](double t) {
            // The reverse of the presentation: the view slides from y = 0 down to y = height.
            if (covers && v) v->move(0, static_cast<int>(t * height));
        },
        [later = Later(this), b, covers, live, w, completion] {
            ViewController* self = later.get();
            if (live) {
                b->endAppearanceTransition();
                if (covers && self) self->endAppearanceTransition();
            }
            if (b->view_) {
                b->view_->hide();
                if (w) w->removeLayer(b->view_);
            }
            b->transitioning_ = false;
            // Clearing presenting_ lets b be presented again later.
            b->presenting_.reset();
            // presented_ is reset only when this controller still exists and still holds b.
            if (self && self->presented_ == b) self->presented_.reset();
            if (completion) completion();
        });
}

void ViewController::addChildViewController(ViewControllerPtr child) {
    if (!child) return;
    // The child leaves any former parent first, so it sits in one list only; adding it again to
    // the same parent moves it to the end. The link back is empty when no shared_ptr owns this
    // parent.
    child->removeFromParentViewController();
    children_.push_back(child);
    child->parent_ = weak_from_this();
}

void ViewController::removeFromParentViewController() {
    if (auto p = parent_.lock()) {
        auto& siblings = p->children_;
        // Every entry pointing to this controller is removed.
        siblings.erase(
            std::remove_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; }),
            siblings.end());
    }
    parent_.reset();
}

std::shared_ptr<NavigationController> ViewController::navigationController() const {
    // The search starts at the parent, so a navigation controller never finds itself.
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
    return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (auto tab = std::dynamic_pointer_cast<TabBarController>(p)) return tab;
    return nullptr;
}

void ViewController::performSegueWithIdentifier(const std::string& identifier, void* sender) {
    auto sb = storyboard();
    if (!sb) {
        warn("performSegueWithIdentifier: the controller has no storyboard");
        return;
    }
    StoryboardSegue segue{identifier, this, sb->destinationForSegue(identifier)};
    if (!segue.destination) {
        std::fprintf(stderr, "platform/ui: no segue with identifier %s\n", identifier.c_str());
        return;
    }
    // prepareForSegue sees the destination before it is shown. A show segue pushes only inside a
    // navigation controller; any other case presents the destination with animation.
    prepareForSegue(segue, sender);
    if (auto nav = navigationController(); nav && sb->segueKind(identifier) == SegueKind::show)
        nav->pushViewController(segue.destination, true);
    else
        presentViewController(segue.destination, true);
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        // Beginning to appear while appearing or appeared does nothing, and likewise for
        // disappearing, so a repeated call neither repeats the callbacks nor reaches the children.
        // The view is loaded before viewWillAppear.
        if (appearance_ == AppearanceState::appearing || appearance_ == AppearanceState::appeared) return;
        view();
        appearance_ = AppearanceState::appearing;
        viewWillAppear(animated);
    } else {
        if (appearance_ == AppearanceState::disappearing || appearance_ == AppearanceState::disappeared) return;
        appearance_ = AppearanceState::disappearing;
        viewWillDisappear(animated);
    }
    lastAnimated_ = animated;
    // The children are reached after this controller's own callback, so a parent's viewWillAppear
    // runs before its children's.
    for (auto* c : appearanceChildren()) c->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
    // Only a begun transition is completed, with the animated flag recorded at its start; in any
    // other state the call returns without reaching the children.
    if (appearance_ == AppearanceState::appearing) {
        appearance_ = AppearanceState::appeared;
        viewDidAppear(lastAnimated_);
    } else if (appearance_ == AppearanceState::disappearing) {
        appearance_ = AppearanceState::disappeared;
        viewDidDisappear(lastAnimated_);
    } else {
        return;
    }
    for (auto* c : appearanceChildren()) c->endAppearanceTransition();
}

}  // namespace platform::ui
