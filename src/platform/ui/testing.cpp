#include "platform/ui/testing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <QWidget>

namespace platform::ui::testkit {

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
    runMainQueueUntil([] { return false; }, duration);
}

bool grabToPng(QWidget* widget, const std::string& path) {
    if (!widget) return false;
    QCoreApplication::processEvents();
    return widget->grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace platform::ui::testkit
