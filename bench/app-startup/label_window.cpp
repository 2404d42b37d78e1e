// The peer: a minimal Qt Widgets program that shows one window of the application's size with one
// Arabic label, in the application's fonts and direction, and ends once it has been painted.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app/first_frame_reporter.h"
#include "platform/ui/look.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::ui::look::apply(app);  // right to left, the application's font
    QWidget window;
    window.resize(390, 760);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QStringLiteral("التحميلات"), &window), 0, Qt::AlignTop);
    app::FirstFrameReporter filter(&window);
    app.installEventFilter(&filter);
    window.show();
    return QApplication::exec();
}
