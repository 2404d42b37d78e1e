// Start-up: the time from the start of the process to the first frame of its window, for pellamo
// and for a minimal Qt Widgets program with one window showing an Arabic label in the same fonts,
// run alternately in the same run. Both draw on a virtual X display of their own when Xvfb is
// installed, offscreen otherwise; the first line says which.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A virtual X display for the run; empty when Xvfb cannot be started.
class VirtualDisplay {
public:
    VirtualDisplay() {
        server_.setProgram("Xvfb");
        // -displayfd: the server picks a free display and prints its number when it is ready.
        server_.setArguments({"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        server_.start();
        if (!server_.waitForStarted(5000)) return;
        QByteArray out;
        while (!out.contains('\n') && server_.waitForReadyRead(10000)) out += server_.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok) name_ = ":" + QString::number(number);
    }
    ~VirtualDisplay() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(5000)) server_.kill(), server_.waitForFinished();
    }
    const QString& name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

// Milliseconds until the program printed "first frame"; negative when it did not.
double timeToFirstFrame(const QString& program, const QString& home, const QString& display) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("WAYLAND_DISPLAY");
    if (display.isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
    }
    env.insert("PELLAMO_HOME", home);
    env.insert("PELLAMO_EXIT_AFTER_FIRST_FRAME", "1");
    p.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    p.start(program, {});
    QByteArray out;
    while (!out.contains("first frame") && p.waitForReadyRead(20000)) out += p.readAllStandardOutput();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!p.waitForFinished(10000)) p.kill(), p.waitForFinished();
    return out.contains("first frame") ? ms : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    // PELLAMO_BENCH_RUNS: fewer runs, for a quick check that the benchmark works.
    const char* runsText = std::getenv("PELLAMO_BENCH_RUNS");
    const int runs = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : 15;
    VirtualDisplay display;
    if (display.name().isEmpty())
        std::printf("app-startup: both programs draw offscreen (no Xvfb to start)\n");
    else
        std::printf("app-startup: both programs draw on Xvfb display %s\n", qPrintable(display.name()));
    std::fflush(stdout);
    std::vector<double> app, peer;
    for (int i = 0; i < runs + 1; ++i) {
        QTemporaryDir home;
        const double a = timeToFirstFrame(PELLAMO_EXECUTABLE, home.path(), display.name());
        const double b = timeToFirstFrame(LABEL_WINDOW_EXECUTABLE, home.path(), display.name());
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "app-startup: a program did not show its window\n");
            return 1;
        }
        if (i == 0) continue;  // warms the file cache for both
        app.push_back(a);
        peer.push_back(b);
    }
    const double ma = median(app), mb = median(peer);
    std::printf("bench: app-startup-pellamo = %.1f ms\n", ma);
    std::printf("bench: app-startup-label-window = %.1f ms\n", mb);
    std::printf("bench: app-startup-vs-label-window = %.2f ratio (goal <= 2)\n", ma / mb);
    return 0;
}
