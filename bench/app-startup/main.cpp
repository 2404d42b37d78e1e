// Start-up: the time from the start of the process to the first frame of its window, for pellamo
// and for a minimal Qt Widgets program with one empty window, run alternately in the same run.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Milliseconds until the program printed "first frame"; negative when it did not.
double timeToFirstFrame(const QString& program, const QString& home) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("DISPLAY") && !env.contains("WAYLAND_DISPLAY")) env.insert("QT_QPA_PLATFORM", "offscreen");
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
    constexpr int kRuns = 15;
    std::vector<double> app, peer;
    for (int i = 0; i < kRuns + 1; ++i) {
        QTemporaryDir home;
        const double a = timeToFirstFrame(PELLAMO_EXECUTABLE, home.path());
        const double b = timeToFirstFrame(EMPTY_WINDOW_EXECUTABLE, home.path());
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
    std::printf("bench: app-startup-empty-window = %.1f ms\n", mb);
    std::printf("bench: app-startup-vs-empty-window = %.2f ratio (goal <= 2)\n", ma / mb);
    return 0;
}
