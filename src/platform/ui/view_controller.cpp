#include "platform/ui/view_controller.h"

#include <QEvent>
#include <QGridLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/look.h"
#include "platform/ui/storyboard.h"

namespace platform::ui {

namespace {

// Runs a controller's layout pass whenever its view changes size.
class LayoutWatcher : public QObject {
public:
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

// Keeps every child widget covering it, except those being moved by a transition.
class FillWidget : public QWidget {
public:
    using QWidget::QWidget;
    static constexpr const char* kMoving = "pellamoMoving";

protected:
    void resizeEvent(QResizeEvent*) override {
        for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->property(kMoving).toBool()) child->setGeometry(rect());
    }
};

QWidget* plainView() {
    auto* w = new QWidget;
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, look::white());
    w->setPalette(pal);
    return w;
}

void warn(const char* text) { std::fprintf(stderr, "platform/ui: %s\n", text); }

// Puts a controller's view into a container, covering it.
// A controller as a transition's end finds it: through its owner when shared (it may be gone by
// then), else as it is.
struct Later {
    explicit Later(ViewController* vc) : weak(vc->weak_from_this()), raw(vc), shared(!weak.expired()) {}
    ViewController* get() const {
        if (!shared) return raw;
        auto p = weak.lock();
        return p ? raw : nullptr;
    }
    std::weak_ptr<ViewController> weak;
    ViewController* raw;
    bool shared;
};

QWidget* embed(ViewController& vc, QWidget* container) {
    QWidget* v = vc.view();
    v->setParent(container);
    v->setGeometry(container->rect());
    v->show();
    return v;
}

}  // namespace

// ---- PopoverPresentation

QRect PopoverPresentation::anchorIn(const QWidget* window) const {
    auto place = [window](const QWidget* v, QRect r) {
        if (!v || !window || v->window() != window) return QRect();
        return QRect(v->mapTo(window, r.topLeft()), r.size());
    };
    if (barButtonItem && barButtonItem->view()) return place(barButtonItem->view(), barButtonItem->view()->rect());
    if (sourceView) return place(sourceView, sourceRect.isNull() ? sourceView->rect() : sourceRect);
    return {};
}

// ---- ViewController

ViewController::ViewController() = default;

ViewController::~ViewController() {
    if (view_) delete view_.data();
}

QWidget* ViewController::view() {
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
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
    if (view) layoutWatcher_ = new LayoutWatcher(view, [this] { runLayoutPass(); });
}

void ViewController::runLayoutPass() {
    layoutPending_ = false;
    viewWillLayoutSubviews();
    if (view_ && view_->layout()) view_->layout()->activate();
    viewDidLayoutSubviews();
}

void ViewController::layoutIfNeeded() {
    if (view()) runLayoutPass();
}

void ViewController::setNeedsLayout() {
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
    if (auto tab = tabBarController(); tab && tab->tabBar()) tab->tabBar()->refresh();
}

ViewController* ViewController::presentationHost() {
    ViewController* vc = this;
    while (auto p = vc->parent_.lock()) vc = p.get();
    return vc;
}

const ViewController* ViewController::presentationHost() const {
    return const_cast<ViewController*>(this)->presentationHost();
}

Window* ViewController::window() const {
    if (window_) return window_;
    if (auto p = parent_.lock()) return p->window();
    if (auto p = presenting_.lock()) return p->window();
    return nullptr;
}

ViewControllerPtr ViewController::presentedViewController() const { return presentationHost()->presented_; }

ViewControllerPtr ViewController::presentingViewController() const {
    return presentationHost()->presenting_.lock();
}

void ViewController::presentViewController(ViewControllerPtr vc, bool animated, Completion completion) {
    ViewController* host = presentationHost();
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
    QWidget* v = vc->view();
    Window* w = host->window();
    if (w) {
        w->addLayer(v);
        v->show();
        v->raise();
    }
    if (w && vc->presentationStyle_ == ModalPresentationStyle::popover &&
        Application::sharedApplication().userInterfaceIdiom() == UserInterfaceIdiom::pad) {
        const QRect anchor = vc->popover_.anchorIn(w);
        if (!anchor.isNull()) {
            const QSize s = vc->preferredSize_.boundedTo(w->size() - QSize(20, 20));
            const bool below = anchor.bottom() + 10 + s.height() <= w->height() || !(vc->popover_.permittedArrowDirections & arrowDown);
            const int x = std::clamp(anchor.center().x() - s.width() / 2, 10, std::max(10, w->width() - s.width() - 10));
            const int y = below ? std::min(anchor.bottom() + 10, w->height() - s.height()) : std::max(0, anchor.top() - 10 - s.height());
            v->setProperty(Window::kFloating, true);
            v->setGeometry(QRect(QPoint(x, y), s));
        }
    }
    const bool covers = vc->presentationStyle_ == ModalPresentationStyle::fullScreen;
    const bool live = host->appearance_ == AppearanceState::appeared || host->appearance_ == AppearanceState::appearing;
    if (live) {
        if (covers) host->beginAppearanceTransition(false, animated);
        vc->beginAppearanceTransition(true, animated);
    }
    const int height = w ? w->height() : 0;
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
    ViewController* host = presentationHost();
    if (host->presented_) {
        host->finishDismissal(animated, std::move(completion));
    } else if (auto presenter = host->presenting_.lock()) {
        presenter->finishDismissal(animated, std::move(completion));
    }
}

void ViewController::finishDismissal(bool animated, Completion completion) {
    ViewControllerPtr b = presented_;
    if (!b || b->transitioning_) return;
    if (b->presented_) b->finishDismissal(false, {});  // everything above goes first
    b->transitioning_ = true;
    const bool covers = b->presentationStyle_ == ModalPresentationStyle::fullScreen;
    const bool live = b->appearance_ == AppearanceState::appeared || b->appearance_ == AppearanceState::appearing;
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
            b->presenting_.reset();
            if (self && self->presented_ == b) self->presented_.reset();
            if (completion) completion();
        });
}

void ViewController::addChildViewController(ViewControllerPtr child) {
    if (!child) return;
    child->removeFromParentViewController();
    children_.push_back(child);
    child->parent_ = weak_from_this();
}

void ViewController::removeFromParentViewController() {
    if (auto p = parent_.lock()) {
        auto& siblings = p->children_;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; }),
                       siblings.end());
    }
    parent_.reset();
}

std::shared_ptr<NavigationController> ViewController::navigationController() const {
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
    prepareForSegue(segue, sender);
    if (auto nav = navigationController(); nav && sb->segueKind(identifier) == SegueKind::show)
        nav->pushViewController(segue.destination, true);
    else
        presentViewController(segue.destination, true);
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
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
    for (auto* c : appearanceChildren()) c->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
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

// ---- NavigationController

NavigationController::NavigationController(ViewControllerPtr root) {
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
    if (!content_) return;
    embed(*vc, content_)->raise();
    bar_->refresh();
    transition(from, vc, true, animated, {});
}

ViewControllerPtr NavigationController::popViewControllerAnimated(bool animated) {
    ensureRoot();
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
    if (!content_ || from == to) {
        if (content_) showTop();
        return;
    }
    if (from && from->view_) from->view_->hide();
    showTop();
    transition(from, to, true, animated, {});
}

void NavigationController::transition(ViewControllerPtr from, ViewControllerPtr to, bool push, bool animated,
                                      std::function<void()> after) {
    const bool live = appearanceState() == AppearanceState::appeared || appearanceState() == AppearanceState::appearing;
    if (live) {
        if (from) from->beginAppearanceTransition(false, animated);
        if (to) to->beginAppearanceTransition(true, animated);
    }
    QWidget* moving = push ? (to ? to->view_.data() : nullptr) : (from ? from->view_.data() : nullptr);
    const int width = content_->width();
    const int sign = content_->layoutDirection() == Qt::RightToLeft ? -1 : 1;
    if (moving) moving->setProperty(FillWidget::kMoving, true);
    if (!push && to && to->view_ && moving) moving->raise();
    animate(
        live ? content_ : nullptr, animated,
        [moving, push, width, sign](double t) {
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
    if (bar_ && bar_->isBackButtonShown()) popViewControllerAnimated(true);
}

// ---- NavigationBar

NavigationBar::NavigationBar(NavigationController* owner, QWidget* parent)
    : QWidget(parent), owner_(owner), prompt_(new Label(this)), title_(new Label(this)),
      leading_(new QWidget(this)), trailing_(new QWidget(this)), back_(new Button(this)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 2, 8, 2);
    grid->setSpacing(0);
    prompt_->setAlignment(Qt::AlignCenter);
    prompt_->setFont(look::systemFont(13));
    prompt_->setTextColour(look::secondaryLabel());
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(look::boldSystemFont(17));
    for (QWidget* side : {leading_, trailing_}) {
        auto* row = new QHBoxLayout(side);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
    }
    back_->setTitle("رجوع");
    back_->addAction([this](Button&) { owner_->tapBackButton(); });
    static_cast<QHBoxLayout*>(leading_->layout())->addWidget(back_);
    grid->addWidget(prompt_, 0, 0, 1, 3);
    grid->addWidget(leading_, 1, 0, Qt::AlignLeading | Qt::AlignVCenter);
    grid->addWidget(title_, 1, 1);
    grid->addWidget(trailing_, 1, 2, Qt::AlignTrailing | Qt::AlignVCenter);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NavigationBar::refresh() {
    auto top = owner_->topViewController();
    QObject::disconnect(itemConnection_);
    auto clear = [](QWidget* side, QWidget* keep) {
        auto* row = static_cast<QHBoxLayout*>(side->layout());
        for (int i = row->count() - 1; i >= 0; --i) {
            QWidget* w = row->itemAt(i)->widget();
            if (w && w != keep) delete w;
        }
    };
    clear(leading_, back_);
    clear(trailing_, nullptr);
    if (!top) {
        back_->hide();
        title_->setText("");
        prompt_->hide();
        return;
    }
    NavigationItem& item = top->navigationItem();
    itemConnection_ = QObject::connect(&item, &NavigationItem::changed, this, [this] { refresh(); });
    title_->setText(item.title());
    prompt_->setText(item.prompt());
    prompt_->setVisible(!item.prompt().empty());
    const bool showBack = owner_->childViewControllers().size() > 1 && item.leftBarButtonItems().empty() && !item.hidesBackButton();
    back_->setVisible(showBack);
    for (auto& i : item.leftBarButtonItems()) static_cast<QHBoxLayout*>(leading_->layout())->addWidget(i->makeButton(leading_));
    for (auto& i : item.rightBarButtonItems()) static_cast<QHBoxLayout*>(trailing_->layout())->addWidget(i->makeButton(trailing_));
    setFixedHeight(sizeHint().height());
}

std::string NavigationBar::titleText() const { return title_->text(); }
std::string NavigationBar::promptText() const { return prompt_->isVisibleTo(this) ? prompt_->text() : std::string(); }
bool NavigationBar::isBackButtonShown() const { return back_->isVisibleTo(this); }

QSize NavigationBar::sizeHint() const { return QSize(320, prompt_->isVisibleTo(this) ? 74 : 48); }

void NavigationBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), look::barBackground());
    p.setPen(look::separator());
    p.drawLine(0, height() - 1, width(), height() - 1);
}

// ---- TabBarController

TabBarController::TabBarController() = default;

void TabBarController::setViewControllers(std::vector<ViewControllerPtr> vcs) {
    for (auto& c : std::vector<ViewControllerPtr>(childViewControllers())) {
        if (c->isViewLoaded()) c->view()->hide();
        c->removeFromParentViewController();
    }
    for (auto& vc : vcs) addChildViewController(vc);
    selected_ = 0;
    showSelected();
}

ViewControllerPtr TabBarController::selectedViewController() const {
    const auto& vcs = childViewControllers();
    return selected_ >= 0 && selected_ < static_cast<int>(vcs.size()) ? vcs[selected_] : nullptr;
}

std::vector<ViewController*> TabBarController::appearanceChildren() const {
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
    showSelected();
}

void TabBarController::showSelected() {
    if (!content_) return;
    if (auto s = selectedViewController()) embed(*s, content_);
    tabBar_->refresh();
}

void TabBarController::setSelectedIndex(int index) {
    if (index < 0 || index >= static_cast<int>(childViewControllers().size()) || index == selected_) return;
    auto from = selectedViewController();
    selected_ = index;
    auto to = selectedViewController();
    const bool live = appearanceState() == AppearanceState::appeared || appearanceState() == AppearanceState::appearing;
    if (live) {
        from->beginAppearanceTransition(false, false);
        to->beginAppearanceTransition(true, false);
    }
    showSelected();
    if (content_ && from->isViewLoaded()) from->view()->hide();
    if (live) {
        from->endAppearanceTransition();
        to->endAppearanceTransition();
    }
}

// ---- TabBar

TabBar::TabBar(TabBarController* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setFixedHeight(52);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(look::systemFont(11));
}

void TabBar::refresh() { update(); }

QRect TabBar::tabRect(int index) const {
    const int n = std::max<int>(1, owner_->viewControllers().size());
    const int w = width() / n;
    const int visual = layoutDirection() == Qt::RightToLeft ? n - 1 - index : index;
    return QRect(visual * w, 0, w, height());
}

void TabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), look::barBackground());
    p.setPen(look::separator());
    p.drawLine(0, 0, width(), 0);
    const auto& vcs = owner_->viewControllers();
    for (int i = 0; i < static_cast<int>(vcs.size()); ++i) {
        const QRect r = tabRect(i);
        const QColor colour = i == owner_->selectedIndex() ? look::tint() : look::systemGray();
        const TabBarItem& item = vcs[i]->tabBarItem();
        if (!item.image.isNull()) {
            const QSize s(26, 26);
            p.drawPixmap(QPoint(r.center().x() - 13, r.top() + 5),
                         item.image.withRenderingMode(ImageRenderingMode::alwaysTemplate).pixmap(s, colour, devicePixelRatioF()));
        }
        p.setPen(colour);
        p.drawText(QRect(r.left(), r.top() + 32, r.width(), 18), Qt::AlignCenter, QString::fromStdString(item.title));
    }
}

void TabBar::mouseReleaseEvent(QMouseEvent* e) {
    for (int i = 0; i < static_cast<int>(owner_->viewControllers().size()); ++i)
        if (tabRect(i).contains(e->position().toPoint())) owner_->setSelectedIndex(i);
}

// ---- Window

namespace {
QPointer<Window>& keyWindowRef() {
    static QPointer<Window> key;
    return key;
}
}  // namespace

Window::Window(QWidget* parent) : QWidget(parent) {
    Application::sharedApplication();  // starts following the window system's state
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kPhoneWidth, kPhoneHeight);
    setWindowTitle(QStringLiteral("Pellamo"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, look::white());
    setPalette(pal);
    if (!keyWindowRef()) keyWindowRef() = this;
}

Window::~Window() {
    if (root_) {
        root_->setWindow(nullptr);
        if (root_->isViewLoaded()) root_->view()->setParent(nullptr);
    }
}

void Window::setRootViewController(ViewControllerPtr root) {
    if (root_) {
        if (isVisible()) {
            root_->beginAppearanceTransition(false, false);
            root_->endAppearanceTransition();
        }
        root_->setWindow(nullptr);
        if (root_->isViewLoaded()) root_->view()->setParent(nullptr);
    }
    root_ = std::move(root);
    if (!root_) return;
    root_->setWindow(this);
    QWidget* v = root_->view();
    v->setParent(this);
    v->setGeometry(rect());
    v->show();
    v->lower();
    if (isVisible()) {
        root_->beginAppearanceTransition(true, false);
        root_->endAppearanceTransition();
    }
}

void Window::makeKeyAndVisible() {
    keyWindowRef() = this;
    show();
}

Window* Window::keyWindow() { return keyWindowRef(); }

void Window::addLayer(QWidget* layer) {
    layer->setParent(this);
    layer->setGeometry(rect());
    layers_.push_back(layer);
}

void Window::removeLayer(QWidget* layer) {
    layers_.erase(std::remove_if(layers_.begin(), layers_.end(), [layer](const auto& l) { return !l || l == layer; }),
                  layers_.end());
    layer->hide();
    layer->setParent(nullptr);
}

void Window::resizeEvent(QResizeEvent*) {
    if (root_ && root_->isViewLoaded()) root_->view()->setGeometry(rect());
    for (auto& l : layers_)
        if (l && !l->property(FillWidget::kMoving).toBool() && !l->property(kFloating).toBool()) l->setGeometry(rect());
}

std::vector<ViewControllerPtr> Window::controllersOnScreen() const {
    // The root and what it presents; a full-screen presentation covers everything below it.
    std::vector<ViewControllerPtr> chain;
    for (ViewControllerPtr vc = root_; vc; vc = vc->presented_) chain.push_back(vc);
    size_t first = 0;
    for (size_t i = 1; i < chain.size(); ++i)
        if (chain[i]->presentationStyle_ == ModalPresentationStyle::fullScreen) first = i;
    return {chain.begin() + static_cast<std::ptrdiff_t>(first), chain.end()};
}

void Window::showEvent(QShowEvent*) {
    for (const auto& vc : controllersOnScreen()) {
        vc->beginAppearanceTransition(true, false);
        vc->endAppearanceTransition();
    }
}

void Window::hideEvent(QHideEvent*) {
    for (const auto& vc : controllersOnScreen()) {
        vc->beginAppearanceTransition(false, false);
        vc->endAppearanceTransition();
    }
}

}  // namespace platform::ui
