// The peer: a minimal Qt Widgets program that shows one empty window of the application's size
// and ends once it has been painted.
#include <QApplication>
#include <QWidget>

#include "app/first_frame_reporter.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(390, 760);
    app::FirstFrameReporter filter(&window);
    app.installEventFilter(&filter);
    window.show();
    return QApplication::exec();
}
