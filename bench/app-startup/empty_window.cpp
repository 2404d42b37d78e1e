// The peer: a minimal Qt Widgets program that shows one empty window of the application's size
// and ends once it has been painted.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

namespace {
// Sees the first paint of any widget of the window and reports once that paint pass is over.
class FirstFrame : public QObject {
public:
    explicit FirstFrame(QWidget* window) : window_(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && !done_ && widget && widget->window() == window_) {
            done_ = true;
            // After the paint pass this event starts, as the application's own report does.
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
    bool done_ = false;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(390, 760);
    FirstFrame filter(&window);
    app.installEventFilter(&filter);
    window.show();
    return QApplication::exec();
}
