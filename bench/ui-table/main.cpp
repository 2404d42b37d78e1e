// A table of 100,000 rows: reloadData and 1,000 scroll steps, each painted, against a QListView
// whose delegate paints the same rows. Each peer runs in a child process of its own so that its
// peak memory can be read apart; the parent prints the ratios.
#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ui/animation.h"
#include "platform/ui/index_path.h"
#include "platform/ui/look.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_data_source.h"

using namespace platform::ui;

namespace {

// The list side draws a fixed 44-pixel row through sizeHint, and the table is given the same row
// height, so both peers lay out the same content: 100,000 rows of 44 pixels, 4,400,000 pixels in
// all.
constexpr int kRows = 100000;
// 1,000 steps of 37 pixels move 37,000 pixels, about 841 rows, so only the top of the content is
// scrolled through; because 37 is not a multiple of 44, most steps leave a row cut at the
// viewport's edge.
constexpr int kSteps = 1000;
constexpr int kStep = 37;  // pixels per scroll step, not a multiple of the row height
constexpr int kRowHeight = 44;

// %1 takes the row number, so both peers draw the same text for the same row; the string is built
// anew on every call rather than stored.
QString rowText(int row) { return QStringLiteral("ملف رقم %1.mp4").arg(row); }

// Reads a kilobyte count from the process's own /proc status: the first line that starts with
// `field` gives the number after it, and strtol skips the spaces before that number. Returns 0
// when the file or the field is absent, as off Linux.
long kilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

class Source : public TableViewDataSource {
public:
    int numberOfRowsInSection(TableView&, int) override { return kRows; }
    // The "Cell" identifier matches the one registered in runPeer.
    TableViewCell* cellForRowAtIndexPath(TableView& t, const IndexPath& ip) override {
        TableViewCell* cell = t.dequeueReusableCellWithIdentifier("Cell", ip);
        cell->textLabel()->setText(rowText(ip.row).toStdString());
        cell->setAccessoryType(AccessoryType::disclosureIndicator);
        return cell;
    }
};

class Model : public QAbstractListModel {
public:
    // An empty reset: the data come from rowText, so the reset only makes the view drop and
    // re-request its rows, the list's counterpart of reloadData.
    void reload() {
        beginResetModel();
        endResetModel();
    }
    // A flat list: only the invisible root has rows, and every valid index has none.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kRows; }
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(rowText(index.row())) : QVariant();
    }
};

// Paints what a table row shows: background, text, chevron and separator.
class Delegate : public QStyledItemDelegate {
public:
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        p->fillRect(r, look::white());
        p->setFont(look::systemFont(17));
        p->setPen(look::label());
        p->drawText(r.adjusted(16, 0, -40, 0), Qt::AlignVCenter | Qt::AlignRight, index.data().toString());
        p->setPen(QPen(look::separator().darker(120), 2.2));
        p->drawLine(r.left() + 20, r.center().y() - 6, r.left() + 14, r.center().y());
        p->drawLine(r.left() + 14, r.center().y(), r.left() + 20, r.center().y() + 6);
        p->setPen(look::separator());
        p->drawLine(r.left(), r.bottom(), r.right() - 16, r.bottom());
    }
    // The width matches the 390-pixel widget width; with uniform item sizes set, the list takes
    // every row's size from one hint.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(390, kRowHeight); }
};

// Runs one peer, both loaded and on screen before the clock starts; prints "<milliseconds> <peak kB above the start>".
int runPeer(const std::string& which) {
    setAnimationsEnabled(false);
    // Read before any widget is built, so the reported peak includes the view, its model or source
    // and every row painted.
    const long base = kilobytes("VmRSS:");
    QElapsedTimer clock;
    qint64 ms = 0;
    if (which == "table") {
        Source source;
        TableView table;
        table.setRowHeight(kRowHeight);
        table.registerCell("Cell", [] { return new TableViewCell; });
        table.setDataSource(&source);
        table.resize(390, 760);
        table.show();
        // Handles the show and the first layout before the clock starts, so setup is not timed.
        QApplication::processEvents();
        clock.start();
        table.reloadData();
        // repaint paints at once rather than queuing a paint event, so each step's painting falls
        // inside the timed span.
        table.viewport()->repaint();
        for (int i = 1; i <= kSteps; ++i) {
            table.setContentOffset(i * kStep);
            table.viewport()->repaint();
        }
        ms = clock.elapsed();
    } else {
        Model model;
        Delegate delegate;
        QListView list;
        list.setUniformItemSizes(true);
        // Per-pixel scrolling makes the scroll bar's value a pixel offset, so i * kStep moves the
        // list by the same pixels that setContentOffset moves the table.
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list.setItemDelegate(&delegate);
        list.resize(390, 760);
        list.setModel(&model);
        list.show();
        QApplication::processEvents();
        clock.start();
        model.reload();
        // Lays the items out now rather than on a later event, so the list's reload falls in the
        // same timed span as reloadData.
        list.doItemsLayout();
        list.viewport()->repaint();
        for (int i = 1; i <= kSteps; ++i) {
            list.verticalScrollBar()->setValue(i * kStep);
            list.viewport()->repaint();
        }
        ms = clock.elapsed();
    }
    // Exactly two space-separated integers, the form measure parses; VmHWM is the process's peak
    // resident size.
    std::printf("%lld %ld\n", static_cast<long long>(ms), kilobytes("VmHWM:") - base);
    return 0;
}

bool measure(const QString& self, const char* which, double& ms, double& kb) {
    QProcess child;
    child.start(self, {QString::fromLatin1(which)});
    // Five minutes at most per child; a timeout, a nonzero exit code or any output other than two
    // fields counts as failure.
    if (!child.waitForFinished(300000) || child.exitCode() != 0) return false;
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() != 2) return false;
    ms = parts[0].toDouble();
    kb = parts[1].toDouble();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a display the peers run on the offscreen platform, and the children inherit this
    // environment; it is only set when unset, so a platform the caller chose is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    look::apply(app);
    // A child is this same program given "table", which runs the table peer, or any other
    // argument, which runs the list peer.
    if (argc > 1) return runPeer(argv[1]);

    double tableMs = 0, tableKb = 0, listMs = 0, listKb = 0;
    const QString self = QCoreApplication::applicationFilePath();
    // Best of three for each, interleaved, so that neither peer gets a warmer machine.
    double bestTable = 1e18, bestList = 1e18;
    for (int round = 0; round < 3; ++round) {
        if (!measure(self, "table", tableMs, tableKb) || !measure(self, "list", listMs, listKb)) {
            std::fprintf(stderr, "bench: a peer failed to run\n");
            return 1;
        }
        bestTable = std::min(bestTable, tableMs);
        bestList = std::min(bestList, listMs);
    }
    // The memory figures printed are those of the last round, while the times are the best of the
    // three.
    std::printf("table view: %.0f ms, peak +%.0f kB; list view: %.0f ms, peak +%.0f kB\n", bestTable, tableKb, bestList,
                listKb);
    std::printf("bench: ui-table-100k-scroll-vs-qlistview = %.2f ratio (goal <= 1.5)\n",
                bestTable / std::max(1.0, bestList));
    std::printf("bench: ui-table-100k-peak-memory-vs-qlistview = %.2f ratio (goal <= 1.5)\n",
                std::max(1.0, tableKb) / std::max(1.0, listKb));
    return 0;
}
