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
      // A right-to-left mark first, so that the line is right to left whatever the name starts with.
      shown = QChar(0x200F) + (QChar(0x2068) + metrics.elidedText(name, Qt::ElideMiddle, room) + QChar(0x2069)) + suffix;
    } else {
      shown = metrics.elidedText(text, Qt::ElideMiddle, area.width());
    }
    QPainter painter(this);
    painter.setLayoutDirection(Qt::RightToLeft);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    QTextOption option(Qt::AlignRight | Qt::AlignVCenter);
    option.setTextDirection(Qt::RightToLeft);
    option.setWrapMode(QTextOption::NoWrap);
    painter.drawText(QRectF(area), shown, option);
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

  auto* details = new platform::ui::Label(content);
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
