#pragma once
// Prints "first frame" once a window has been painted for the first time, and
// ends the program: the start-up benchmark measures up to that line, for the
// application and for the label window it compares against alike. The first
// paint event of the window starts a paint pass that goes on to the window's
// other widgets and ends with the pass's pixels handed to the display; the line
// is printed after it. Header-only, so the benchmark's peer needs nothing else.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <cstdio>

namespace app {

class FirstFrameReporter : public QObject {
public:
    explicit FirstFrameReporter(QWidget* window) : window_(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && !reported_ && widget && widget->window() == window_) {
            reported_ = true;
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    std::puts("first frame");
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
    bool reported_ = false;
};

}  // namespace app
