/*
 * Places the root controller's view at the bottom and presented views as layers above it, all
 * sized to the window. A file-static guarded pointer names the key window: the first one
 * constructed, or the last made key and visible. Showing or hiding the window runs a whole
 * appearance transition for the controllers on screen.
 */
#include "platform/ui/window.h"

#include <QPointer>
#include <QWidget>

#include "platform/ui/application.h"
#include "platform/ui/fill_widget.h"
#include "platform/ui/look.h"

namespace platform::ui {

namespace {
QPointer<Window>& keyWindowRef() {
    // The QPointer becomes null when that window is destroyed, so keyWindow returns null rather
    // than a dangling pointer.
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
        // The root's view is unparented so that Qt does not delete it along with the window.
        if (root_->isViewLoaded()) root_->view()->setParent(nullptr);
    }
}

void Window::setRootViewController(ViewControllerPtr root) {
    if (root_) {
        // The old root goes through a disappearing transition only while the window is visible,
        // and its view is detached from the window.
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
    // Lowered, the root's view stays below every presented layer.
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
    // Entries whose widget has already been deleted are dropped at the same time.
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
    // Worked example: root, A overFullScreen, B fullScreen and C popover give first = 2, so B and
    // C are on screen.
    for (size_t i = 1; i < chain.size(); ++i)
        if (chain[i]->presentationStyle_ == ModalPresentationStyle::fullScreen) first = i;
    return {chain.begin() + static_cast<std::ptrdiff_t>(first), chain.end()};
}

void Window::showEvent(QShowEvent*) {
    for (const auto& vc : controllersOnScreen()) {
        // Each controller goes through a whole begin and end pair, without animation.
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
