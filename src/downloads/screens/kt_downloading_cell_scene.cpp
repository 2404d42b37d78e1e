// The layout of the "KTDownloadingCell" prototype: the title line over the progress bar over the
// five lines of details.
#include <QPainter>
#include <QTextOption>
#include <QVBoxLayout>

#include "downloads/screens/kt_downloading_cell.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/progress_view.h"

namespace {

constexpr double kTitlePointSize = 15;
constexpr double kDetailsPointSize = 13;
constexpr int kMargin = 8;
constexpr int kSpacing = 4;
constexpr int kBarHeight = 4;

// Draws one line of right-to-left text from the right edge of `area`. The edge is the right one
// whatever the painter's direction: Qt mirrors a plain right alignment under a right-to-left
// painter. The white space that ends the line is left out of the drawing: a right-to-left line
// places it at its left end, and a line aligned by its width without it would then begin past
// the right edge, its first letter cut off.
void drawRightToLeftLine(QPainter& painter, const QRectF& area, QString line, Qt::Alignment vertical) {
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    QTextOption option(Qt::AlignRight | Qt::AlignAbsolute | vertical);
    option.setTextDirection(Qt::RightToLeft);
    option.setWrapMode(QTextOption::NoWrap);
    // A right-to-left mark first, so that the line is right to left whatever it starts with.
    painter.drawText(area, QChar(0x200F) + line, option);
}

// The title line keeps the text it is given; it draws the file name as an isolate, so that a
// name in another script, or ending in digits or an extension, reads as written inside the
// right-to-left line, and shortens a long name in its middle.
class FileNameTitleLabel : public platform::ui::Label {
public:
    using platform::ui::Label::Label;

protected:
    void paintEvent(QPaintEvent*) override {
        static const QString suffix = QStringLiteral(" : اسم الملف");
        const QString text = QLabel::text();
        const QRect area = contentsRect();
        const QFontMetrics metrics(font());
        QString shown = text;
        if (text.endsWith(suffix)) {
            const QString name = text.left(text.size() - suffix.size());
            const int room = std::max(0, area.width() - metrics.horizontalAdvance(suffix));
            shown = (QChar(0x2068) + metrics.elidedText(name, Qt::ElideMiddle, room) + QChar(0x2069)) + suffix;
        } else {
            shown = metrics.elidedText(text, Qt::ElideMiddle, area.width());
        }
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        drawRightToLeftLine(painter, QRectF(area), shown, Qt::AlignVCenter);
    }
};

// The details keep the text they are given; each line is drawn whole from the right edge, a
// line too long for the row shortened at its end.
class DetailsLabel : public platform::ui::Label {
public:
    using platform::ui::Label::Label;

protected:
    void paintEvent(QPaintEvent*) override {
        const QRect area = contentsRect();
        const QFontMetrics metrics(font());
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        qreal top = area.top();
        for (const QString& line : QLabel::text().split(QLatin1Char('\n'))) {
            const QRectF lineArea(area.left(), top, area.width(), metrics.lineSpacing());
            drawRightToLeftLine(painter, lineArea, metrics.elidedText(line, Qt::ElideRight, area.width()),
                                Qt::AlignTop);
            top += metrics.lineSpacing();
        }
    }
};

}  // namespace

void layOutDownloadingCell(KTDownloadingCell& cell) {
    QWidget* content = cell.contentView();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, kMargin, 16, kMargin);
    column->setSpacing(kSpacing);

    auto* title = new FileNameTitleLabel(content);
    title->setFont(platform::ui::look::boldSystemFont(kTitlePointSize));
    title->setNumberOfLines(1);
    title->setMinimumWidth(1);
    // Sizes that no text changes: a new text only repaints the label, it never lays the row out again.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    title->setFixedHeight(QFontMetrics(title->font()).height());

    auto* progress = new platform::ui::ProgressView(content);
    progress->setFixedHeight(kBarHeight);

    auto* details = new DetailsLabel(content);
    details->setFont(platform::ui::look::systemFont(kDetailsPointSize));
    details->setTextColour(platform::ui::look::secondaryLabel());
    details->setNumberOfLines(5);
    details->setWordWrap(false);
    details->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    details->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    column->addWidget(title);
    column->addWidget(progress);
    column->addWidget(details, 1);

    cell.lblTitle = title;
    cell.progressDownload = progress;
    cell.lblDetails = details;
}

int downloadingCellRowHeight() {
    const QFontMetrics title(platform::ui::look::boldSystemFont(kTitlePointSize));
    const QFontMetrics details(platform::ui::look::systemFont(kDetailsPointSize));
    return 2 * kMargin + title.height() + kBarHeight + 5 * details.lineSpacing() + 2 * kSpacing + 6;
}
