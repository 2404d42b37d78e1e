/*
 * Drives widgets from tests: a polling loop processes events until a condition holds or time runs
 * out, input helpers deliver keys and clicks through a widget's top-level window, and grabToPng
 * writes a widget's rendering to a file. Input helpers send nothing and return false when the
 * widget is null or its window is not shown.
 */
#include "platform/ui/testing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPixmap>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <QWindow>

namespace platform::ui::testkit {

// The condition is checked before each round, so one that already holds returns at once; each
// round processes events for up to 10 ms, delivers deferred deletions, then sleeps 1 ms.
bool runMainQueueUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() >= timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void runMainQueueFor(std::chrono::milliseconds duration) {
    // A condition that never holds keeps the loop running until the time is up.
    runMainQueueUntil([] { return false; }, duration);
}

namespace {
// Through the window, as the window system delivers keys: to the window's focus widget.
bool sendKey(QWidget* widget, int key, const QString& text) {
    QWindow* window = widget ? widget->window()->windowHandle() : nullptr;
    if (!window || !widget->window()->isVisible()) return false;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // Sending to the QWindow, not the widget, lets Qt route the key to the window's focus widget.
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(window, &release);
    return true;
}
}  // namespace

bool typeIntoWindow(QWidget* widget, const std::string& text) {
    for (const QChar c : QString::fromStdString(text))
        if (!sendKey(widget, 0, QString(c))) return false;
    return true;
}

bool pressKeyInWindow(QWidget* widget, int key) {
    // Return and Enter carry "\r" as text, as real key presses do; other keys carry none.
    const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r") : QString();
    return sendKey(widget, key, text);
}

namespace {
QWindow* shownWindowOf(QWidget* widget) {
    QWindow* window = widget ? widget->window()->windowHandle() : nullptr;
    return window && widget->window()->isVisible() ? window : nullptr;
}
}  // namespace

bool pressKeyAsUser(QWidget* widget, int key) {
    QWindow* window = shownWindowOf(widget);
    if (!window) return false;
    // QTest goes through the window, so shortcuts are matched before the focus widget sees the
    // key.
    QTest::keyClick(window, static_cast<Qt::Key>(key));
    return true;
}

bool clickAsUser(QWidget* widget) {
    QWindow* window = shownWindowOf(widget);
    if (!window) return false;
    // The widget's centre is mapped into window coordinates, so whatever lies on top at that point
    // takes the click.
    const QPoint at = widget->mapTo(widget->window(), widget->rect().center());
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

bool grabToPng(QWidget* widget, const std::string& path) {
    if (!widget) return false;
    QCoreApplication::processEvents();
    return widget->grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace platform::ui::testkit
