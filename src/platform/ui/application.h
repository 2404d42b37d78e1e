#pragma once
// The application object: its window, run state, user-interface idiom, orientation, and the
// hand-off of URLs to other applications (xdg-open).

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

#include "platform/ui/application_state.h"

namespace platform::ui {

class Window;

enum class UserInterfaceIdiom { phone = 0, pad = 1 };
enum class InterfaceOrientation {
    unknown = 0,
    portrait = 1,
    portraitUpsideDown = 2,
    landscapeRight = 3,
    landscapeLeft = 4
};

class Application : public QObject {
    Q_OBJECT
public:
    static Application& sharedApplication();

    // The key window (the one made key and visible last).
    Window* keyWindow() const;
    ApplicationState applicationState() const { return ApplicationStateCenter::shared().state(); }

    // Phone unless the setting asks for pad: PELLAMO_IDIOM=pad, or setUserInterfaceIdiom.
    UserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
    void setUserInterfaceIdiom(UserInterfaceIdiom idiom) { idiom_ = idiom; }

    InterfaceOrientation statusBarOrientation() const { return orientation_; }

    // Whether a URL of this form can be handed to another application.
    bool canOpenURL(const std::string& url) const;
    // Hands the URL to the desktop (xdg-open, started without a shell).
    bool openURL(const std::string& url);
    // Replaces the hand-off (tests).
    void setURLOpener(std::function<bool(const std::string&)> opener) { opener_ = std::move(opener); }

    // Brings the interface in line with the device orientation: a landscape orientation swaps
    // the key window's width and height.
    static void attemptRotationToDeviceOrientation();

private:
    Application();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void applyOrientation(InterfaceOrientation o);
    friend class Device;

    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::phone;
    InterfaceOrientation orientation_ = InterfaceOrientation::portrait;
    std::function<bool(const std::string&)> opener_;
};

// The device: its orientation (set as a value, as through key-value setting) and idiom.
class Device {
public:
    static Device& currentDevice();
    int orientation() const { return orientation_; }
    // The interface follows at once, as the platform does for a rotation request.
    void setOrientation(int orientation);
    UserInterfaceIdiom userInterfaceIdiom() const { return Application::sharedApplication().userInterfaceIdiom(); }

private:
    int orientation_ = 1;
};

}  // namespace platform::ui
