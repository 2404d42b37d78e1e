/*
 * Keeps the single application object. It maps Qt's application-state changes and the key window's
 * minimise state onto the shared ApplicationStateCenter, checks URLs and hands them off, and
 * follows the device orientation. Device::setOrientation stores a raw value and calls
 * attemptRotationToDeviceOrientation, which passes values 1 to 4 on to the shared application;
 * applyOrientation then swaps the key window's size only when the orientation crosses between
 * portrait and landscape. The state wiring is made once, in the constructor, and only if a
 * QGuiApplication already exists when sharedApplication is first called.
 */
#include "platform/ui/application.h"

#include <QApplication>
#include <QEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWindowStateChangeEvent>
#include <cstdlib>
#include <cstring>

#include "platform/ui/window.h"

namespace platform::ui {

namespace {
bool isLandscape(InterfaceOrientation o) {
    return o == InterfaceOrientation::landscapeLeft || o == InterfaceOrientation::landscapeRight;
}
}  // namespace

Application& Application::sharedApplication() {
    // Built on the first call and never deleted, so the returned reference stays valid until the
    // process exits.
    static Application* app = new Application;
    return *app;
}

Application::Application() {
    // Only the exact value pad switches the idiom; an unset or different value keeps the phone
    // default.
    if (const char* idiom = std::getenv("PELLAMO_IDIOM"); idiom && std::strcmp(idiom, "pad") == 0)
        idiom_ = UserInterfaceIdiom::pad;
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState s) {
            switch (s) {
                case Qt::ApplicationActive:
                    ApplicationStateCenter::shared().setState(ApplicationState::active);
                    break;
                case Qt::ApplicationInactive:
                    ApplicationStateCenter::shared().setState(ApplicationState::inactive);
                    break;
                // Hidden and suspended both count as background.
                case Qt::ApplicationHidden:
                case Qt::ApplicationSuspended:
                    ApplicationStateCenter::shared().setState(ApplicationState::background);
                    break;
            }
        });
        gui->installEventFilter(this);
    }
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    // A minimised key window puts the application in the background.
    if (event->type() == QEvent::WindowStateChange && watched == keyWindow()) {
        if (keyWindow()->isMinimized())
            ApplicationStateCenter::shared().setState(ApplicationState::background);
        else if (keyWindow()->isActiveWindow())
            ApplicationStateCenter::shared().setState(ApplicationState::active);
        else
            ApplicationStateCenter::shared().setState(ApplicationState::inactive);
    }
    // Returning false lets every event carry on to its target, so the filter only observes.
    return false;
}

Window* Application::keyWindow() const { return Window::keyWindow(); }

bool Application::canOpenURL(const std::string& text) const {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("file") || scheme == QLatin1String("mailto")) return true;
    return false;
}

bool Application::openURL(const std::string& url) {
    if (!canOpenURL(url)) return false;
    if (opener_) return opener_(url);
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (tool.isEmpty()) return false;
    return QProcess::startDetached(tool, {QString::fromStdString(url)});
}

void Application::applyOrientation(InterfaceOrientation o) {
    const bool wasLandscape = isLandscape(orientation_);
    orientation_ = o;
    // Only a change between portrait and landscape resizes the window. Portrait to landscapeLeft
    // turns a 400×800 window into 800×400, while landscapeLeft to landscapeRight keeps the size.
    if (wasLandscape == isLandscape(o)) return;
    if (Window* w = keyWindow()) w->resize(w->height(), w->width());
}

void Application::attemptRotationToDeviceOrientation() {
    const int o = Device::currentDevice().orientation();
    // Values outside 1 to 4, such as 0 for unknown, leave the interface as it is, although Device
    // still stores them.
    if (o >= 1 && o <= 4) sharedApplication().applyOrientation(static_cast<InterfaceOrientation>(o));
}

Device& Device::currentDevice() {
    static Device device;
    return device;
}

void Device::setOrientation(int orientation) {
    orientation_ = orientation;
    Application::attemptRotationToDeviceOrientation();
}

}  // namespace platform::ui
