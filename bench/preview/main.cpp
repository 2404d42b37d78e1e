// A 1,000-page PDF against a 1-page one in the document preview, each in a process of its own
// in a 1280×1000 window: the time from opening to the first page drawn, the process's peak
// memory after scrolling through the whole document (every page drawn on the way), and the
// longest time the main thread spent in one turn of its event loop while scrolling.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/look.h"
#include "platform/ui/pdf_page_view.h"
#include "platform/ui/preview_controller.h"

using namespace platform::ui;

namespace {

constexpr int kRounds = 3;

long kilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

// Pages with a little of what documents hold: a heading, lines of text and a drawing.
void makePdf(const QString& path, int pages) {
    QPdfWriter writer(path);
    writer.setResolution(300);
    QPainter painter(&writer);
    QFont font = painter.font();
    for (int i = 0; i < pages; ++i) {
        if (i) writer.newPage();
        font.setPointSize(20);
        painter.setFont(font);
        painter.drawText(150, 250, QString("Page %1 — صفحة").arg(i + 1));
        font.setPointSize(10);
        painter.setFont(font);
        for (int line = 0; line < 40; ++line)
            painter.drawText(
                150, 400 + line * 70,
                QString("Line %1 of page %2: the quick brown fox jumps over the lazy dog.").arg(line + 1).arg(i + 1));
        painter.drawEllipse(1500, 2600, 500, 300);
    }
}

struct Items : PreviewControllerDataSource {
    std::string path;
    int numberOfPreviewItemsInPreviewController(PreviewController&) override { return 1; }
    platform::URL previewItemAtIndex(PreviewController&, int) override { return platform::URL::fileURLWithPath(path); }
};

// Turns the event loop until `done` holds; the longest single turn goes into `stall`.
template <typename Done>
bool turnUntil(Done done, qint64& stallNs, int timeoutMs = 60000) {
    QElapsedTimer total;
    total.start();
    while (!done()) {
        if (total.elapsed() > timeoutMs) return false;
        QElapsedTimer turn;
        turn.start();
        QApplication::processEvents(QEventLoop::AllEvents);
        stallNs = std::max(stallNs, turn.nsecsElapsed());
        QThread::usleep(200);
    }
    return true;
}

// Prints "<ms to first page> <longest turn in ms> <peak kB> <peak kB above the start>".
int runPeer(const std::string& path) {
    setAnimationsEnabled(false);
    auto items = std::make_shared<Items>();
    items->path = path;
    auto preview = std::make_shared<PreviewController>();
    preview->setDataSource(items);
    preview->view()->resize(1280, 1000);
    preview->view()->show();
    qint64 ignored = 0;
    turnUntil([] { return false; }, ignored, 200);
    const long base = kilobytes("VmRSS:");

    QElapsedTimer clock;
    clock.start();
    preview->reloadData();
    PdfPageView* pages = nullptr;
    qint64 stallNs = 0;
    if (!turnUntil([&] { return (pages = preview->view()->findChild<PdfPageView*>()) && pages->pagesDrawn() > 0; },
                   stallNs))
        return 2;
    const double firstMs = clock.nsecsElapsed() / 1e6;

    // A viewful at a time, down to the end, each step waiting until the pages in view are drawn.
    QScrollBar* bar = pages->verticalScrollBar();
    for (int value = 0;; value = std::min(bar->maximum(), value + pages->viewport()->height())) {
        const bool moves = bar->value() != value;
        bar->setValue(value);
        const int drawnBefore = moves ? pages->pagesDrawn() : pages->pagesDrawn() - 1;
        const auto inViewDrawn = [&] {
            for (int page = 0; page < pages->pageCount(); ++page) {
                const QRect r = pages->pageRect(page).translated(0, -bar->value());
                if (r.top() >= pages->viewport()->height()) break;
                if (r.intersects(pages->viewport()->rect()) && pages->renderedPage(page).isNull()) return false;
            }
            return pages->pagesDrawn() > drawnBefore;
        };
        if (!turnUntil(inViewDrawn, stallNs)) return 3;
        if (value == bar->maximum()) break;
    }
    std::printf("%.1f %.1f %ld %ld\n", firstMs, stallNs / 1e6, kilobytes("VmHWM:"), kilobytes("VmHWM:") - base);
    return 0;
}

struct Figures {
    double firstMs = 0, stallMs = 0, peakKb = 0, aboveKb = 0;
};

bool measure(const QString& self, const QString& pdf, Figures& f) {
    QProcess child;
    child.start(self, {pdf});
    if (!child.waitForFinished(600000) || child.exitCode() != 0) return false;
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() != 4) return false;
    f = {parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble()};
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    look::apply(app);
    if (argc > 1) return runPeer(argv[1]);

    const std::string dir =
        std::filesystem::temp_directory_path() / ("pellamo-bench-preview-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const QString one = QString::fromStdString(dir + "/one.pdf"),
                  thousand = QString::fromStdString(dir + "/thousand.pdf");
    makePdf(one, 1);
    makePdf(thousand, 1000);
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<double> firstOne, firstThousand, peakOne, peakThousand, aboveOne, aboveThousand, stalls;
    // Interleaved, so that neither gets a warmer machine.
    for (int round = 0; round < kRounds; ++round) {
        Figures a, b;
        if (!measure(self, one, a) || !measure(self, thousand, b)) {
            std::fprintf(stderr, "bench: a peer failed to run\n");
            std::filesystem::remove_all(dir);
            return 1;
        }
        firstOne.push_back(a.firstMs), peakOne.push_back(a.peakKb), aboveOne.push_back(a.aboveKb);
        firstThousand.push_back(b.firstMs), peakThousand.push_back(b.peakKb), aboveThousand.push_back(b.aboveKb);
        stalls.push_back(std::max(a.stallMs, b.stallMs));
    }
    std::filesystem::remove_all(dir);
    std::printf(
        "1 page: first page %.0f ms, peak %.0f MB (+%.0f MB); 1,000 pages: first page %.0f ms, peak %.0f MB "
        "(+%.0f MB); longest turn %.1f ms (medians of %d)\n",
        median(firstOne), median(peakOne) / 1024, median(aboveOne) / 1024, median(firstThousand),
        median(peakThousand) / 1024, median(aboveThousand) / 1024, median(stalls), kRounds);
    std::printf("bench: preview-pdf-first-page-1000-vs-1 = %.2f ratio (goal <= 1.5)\n",
                median(firstThousand) / std::max(1.0, median(firstOne)));
    std::printf("bench: preview-pdf-peak-memory-1000-vs-1 = %.2f ratio (goal <= 1.5)\n",
                median(peakThousand) / std::max(1.0, median(peakOne)));
    std::printf("bench: preview-pdf-longest-main-thread-stall = %.1f ms (goal < 50)\n",
                *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}
