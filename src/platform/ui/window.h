#pragma once
// The application's window: a phone-shaped top-level widget with a root controller and the
// layers of presented controllers over it.

#include <QPointer>
#include <QWidget>
#include <vector>

#include "platform/ui/view_controller.h"

namespace platform::ui {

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
