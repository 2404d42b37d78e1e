#include "platform/ui/preview_controller.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QMovie>
#include <QPainter>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <set>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/button.h"
#include "platform/ui/document_converter.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/progress_overlay.h"

namespace platform::ui {

namespace {

constexpr qint64 kTextLimit = 4 << 20;     // bytes of text shown
constexpr int kTableRowLimit = 10000;      // rows of a CSV shown
constexpr int kPdfPageLimit = 200;         // pages rendered
constexpr int kLargestSide = 4096;         // larger images are read scaled down

const std::set<QString>& convertedExtensions() {
    static const std::set<QString> e{"rtf", "doc",  "docx", "ppt",  "pptx", "xls", "xlsx", "pages",
                                     "numbers", "key", "odt", "ods", "odp", "pps", "ppsx"};
    return e;
}

QString suffixOf(const std::string& path) { return QFileInfo(QString::fromStdString(path)).suffix().toLower(); }

// HTML shown as a page and nothing more: no scripts (the widget has none), no links followed,
// nothing fetched; only images of the local disk are drawn.
class OfflineBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override {
        if (name.isLocalFile() || name.scheme().isEmpty()) {
            if (type == QTextDocument::ImageResource) return QTextBrowser::loadResource(type, name);
        }
        return {};
    }
};

// One CSV record at a time, with quoted fields, doubled quotes and line breaks inside quotes.
QList<QStringList> parseCsv(const QString& text, int rowLimit) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size() && rows.size() < rowLimit; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << field;
            field.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row << field;
            field.clear();
            rows << row;
            row.clear();
        } else {
            field += c;
        }
    }
    if (!field.isEmpty() || !row.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

QString readText(const std::string& path, bool* ok) {
    QFile f(QString::fromStdString(path));
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? QString::fromUtf8(f.read(kTextLimit)) : QString();
}

}  // namespace

PreviewController::PreviewController() { setModalPresentationStyle(ModalPresentationStyle::fullScreen); }

PreviewController::~PreviewController() = default;

PreviewController::Kind PreviewController::kindForPath(const std::string& path) {
    const QString ext = suffixOf(path);
    if (ext == "pdf") return Kind::pdf;
    if (ext == "csv") return Kind::table;
    if (ext == "html" || ext == "htm") return Kind::html;
    if (convertedExtensions().count(ext)) return Kind::converting;
    if (ext == "gif") return Kind::animation;
    if (!QImageReader::imageFormat(QString::fromStdString(path)).isEmpty()) return Kind::image;
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
    if (mime.inherits("text/plain")) return Kind::text;
    return Kind::unavailable;
}

void PreviewController::loadView() {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, look::white());
    root->setPalette(pal);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    QPalette barPal = bar->palette();
    barPal.setColor(QPalette::Window, look::barBackground());
    bar->setPalette(barPal);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 6, 8, 6);
    doneButton_ = new Button;
    doneButton_->setTitle("تم");
    doneButton_->addAction([this](Button&) { tapDone(); });
    titleLabel_ = new Label;
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setFont(look::boldSystemFont(15));
    barRow->addWidget(doneButton_);
    barRow->addWidget(titleLabel_, 1);
    column->addWidget(bar);

    contentHost_ = new QWidget;
    auto* hostLayout = new QVBoxLayout(contentHost_);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(contentHost_, 1);

    auto* bottom = new QWidget;
    bottom->setAutoFillBackground(true);
    bottom->setPalette(barPal);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(8, 6, 8, 6);
    previousButton_ = new Button;
    previousButton_->setTitle("السابق");
    previousButton_->addAction([this](Button&) { showPreviousItem(); });
    nextButton_ = new Button;
    nextButton_->setTitle("التالي");
    nextButton_->addAction([this](Button&) { showNextItem(); });
    positionLabel_ = new Label;
    positionLabel_->setAlignment(Qt::AlignCenter);
    positionLabel_->setTextColour(look::secondaryLabel());
    bottomRow->addWidget(previousButton_);
    bottomRow->addWidget(positionLabel_, 1);
    bottomRow->addWidget(nextButton_);
    column->addWidget(bottom);
    setView(root);
}

void PreviewController::viewDidAppear(bool) {
    if (kind_ == Kind::none) showCurrent();
}

int PreviewController::count() {
    auto source = dataSource_.lock();
    return source ? source->numberOfPreviewItemsInPreviewController(*this) : 0;
}

void PreviewController::setCurrentPreviewItemIndex(int index) {
    current_ = index;
    if (isViewLoaded() && kind_ != Kind::none) showCurrent();
}

void PreviewController::reloadData() {
    loadViewIfNeeded();
    showCurrent();
}

void PreviewController::showNextItem() {
    if (current_ + 1 < count()) {
        ++current_;
        showCurrent();
    }
}

void PreviewController::showPreviousItem() {
    if (current_ > 0) {
        --current_;
        showCurrent();
    }
}

void PreviewController::tapDone() {
    ++generation_;
    dismissViewControllerAnimated(true);
}

void PreviewController::showCurrent() {
    loadViewIfNeeded();
    ++generation_;
    const int n = count();
    if (n > 0) current_ = std::clamp(current_, 0, n - 1);
    auto source = dataSource_.lock();
    path_ = (source && n > 0) ? source->previewItemAtIndex(*this, current_).path() : std::string();
    text_.clear();
    pages_ = 0;
    const QString name = QFileInfo(QString::fromStdString(path_)).fileName();
    // Isolated, so that a right-to-left name keeps its extension at its end.
    titleLabel_->setText((QChar(0x2068) + name + QChar(0x2069)).toStdString());
    positionLabel_->setText(n > 1 ? QString("%1 / %2").arg(current_ + 1).arg(n).toStdString() : std::string());
    previousButton_->setEnabled(current_ > 0);
    nextButton_->setEnabled(current_ + 1 < n);
    if (path_.empty() || !QFileInfo(QString::fromStdString(path_)).isFile()) {
        showUnavailable("الملف غير موجود");
        return;
    }
    switch (kindForPath(path_)) {
        case Kind::pdf: showPdf(path_); break;
        case Kind::image:
        case Kind::animation: showImage(path_); break;
        case Kind::text: showText(path_); break;
        case Kind::table: showTable(path_); break;
        case Kind::html: showHtml(path_); break;
        case Kind::converting: convertAndShow(path_); break;
        default: showUnavailable("لا يمكن عرض هذا النوع من الملفات");
    }
}

void PreviewController::setContent(QWidget* content, Kind kind) {
    if (content_) content_->deleteLater();
    content_ = content;
    kind_ = kind;
    contentHost_->layout()->addWidget(content);
}

void PreviewController::showPdf(const std::string& path) {
    QPdfDocument doc;
    doc.load(QString::fromStdString(path));
    if (doc.status() != QPdfDocument::Status::Ready || doc.pageCount() == 0) {
        showUnavailable("تعذر قراءة ملف PDF");
        return;
    }
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignHCenter);
    auto* pagesWidget = new QWidget;
    auto* pages = new QVBoxLayout(pagesWidget);
    pages->setSpacing(12);
    const int width = std::max(200, contentHost_->width() - 40);
    const int count = std::min(doc.pageCount(), kPdfPageLimit);
    for (int i = 0; i < count; ++i) {
        const QSizeF points = doc.pagePointSize(i);
        const QSize size(width, static_cast<int>(width * points.height() / std::max(1.0, points.width())));
        auto* page = new QLabel;
        page->setPixmap(QPixmap::fromImage(doc.render(i, size)));
        page->setFrameShape(QFrame::Box);
        pages->addWidget(page, 0, Qt::AlignHCenter);
    }
    scroll->setWidget(pagesWidget);
    pages_ = count;
    setContent(scroll, Kind::pdf);
}

void PreviewController::showImage(const std::string& path) {
    const QString file = QString::fromStdString(path);
    QImageReader reader(file);
    reader.setAutoTransform(true);
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    if (reader.supportsAnimation() && reader.imageCount() != 1) {
        auto* movie = new QMovie(file, QByteArray(), label);
        if (movie->isValid()) {
            label->setMovie(movie);
            movie->start();
            pages_ = std::max(1, movie->frameCount());
            setContent(label, Kind::animation);
            return;
        }
    }
    // Very large pictures are decoded straight to a screen-sized copy.
    const QSize full = reader.size();
    const QSize box(std::max(320, contentHost_->width()), std::max(320, contentHost_->height()));
    if (full.isValid() && (full.width() > kLargestSide || full.height() > kLargestSide))
        reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) {
        delete label;
        showUnavailable("تعذر قراءة الصورة");
        return;
    }
    label->setPixmap(QPixmap::fromImage(image.size().boundedTo(box) == image.size()
                                            ? image
                                            : image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    pages_ = 1;
    setContent(label, Kind::image);
}

void PreviewController::showText(const std::string& path) {
    bool ok = false;
    const QString text = readText(path, &ok);
    if (!ok) {
        showUnavailable("تعذر قراءة الملف");
        return;
    }
    auto* edit = new QPlainTextEdit;
    edit->setReadOnly(true);
    edit->setPlainText(text);
    text_ = text.toStdString();
    pages_ = 1;
    setContent(edit, Kind::text);
}

void PreviewController::showTable(const std::string& path) {
    bool ok = false;
    const QString text = readText(path, &ok);
    if (!ok) {
        showUnavailable("تعذر قراءة الملف");
        return;
    }
    const QList<QStringList> rows = parseCsv(text, kTableRowLimit);
    int columns = 0;
    for (const auto& r : rows) columns = std::max(columns, static_cast<int>(r.size()));
    auto* table = new QTableWidget(static_cast<int>(rows.size()), columns);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c) table->setItem(r, c, new QTableWidgetItem(rows[r][c]));
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    text_ = rows.isEmpty() ? std::string() : rows.front().join(',').toStdString();
    pages_ = 1;
    setContent(table, Kind::table);
}

void PreviewController::showHtml(const std::string& path) {
    bool ok = false;
    const QString html = readText(path, &ok);
    if (!ok) {
        showUnavailable("تعذر قراءة الملف");
        return;
    }
    auto* browser = new OfflineBrowser;
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setSearchPaths({QFileInfo(QString::fromStdString(path)).absolutePath()});
    browser->setHtml(html);
    text_ = browser->toPlainText().toStdString();
    pages_ = 1;
    setContent(browser, Kind::html);
}

void PreviewController::convertAndShow(const std::string& path) {
    if (auto cached = DocumentConverter::cachedPdfFor(path)) {
        showPdf(*cached);
        return;
    }
    auto* waiting = new Label("جاري تجهيز المعاينة…");
    waiting->setAlignment(Qt::AlignCenter);
    setContent(waiting, Kind::converting);
    ProgressOverlay::show("جاري تجهيز المعاينة");
    const unsigned generation = generation_;
    std::weak_ptr<ViewController> weak = weak_from_this();
    std::thread([path, generation, weak] {
        std::string reason;
        const auto pdf = DocumentConverter::convertToPdf(path, DocumentConverter::kDefaultLimit, &reason);
        platform::dispatch::mainAsync([pdf, reason, generation, weak] {
            auto self = std::static_pointer_cast<PreviewController>(weak.lock());
            // A newer conversion on screen keeps the overlay it showed.
            const bool newerConverting = self && self->generation_ != generation && self->kind_ == Kind::converting;
            if (!newerConverting) ProgressOverlay::dismiss();
            if (!self || self->generation_ != generation) return;
            if (pdf)
                self->showPdf(*pdf);
            else
                self->showUnavailable("تعذر تحويل المستند (" + reason + ")");
        });
    }).detach();
}

void PreviewController::showUnavailable(const std::string& reason) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* title = new Label("لا يمكن عرض هذا الملف");
    title->setFont(look::boldSystemFont(20));
    auto* name = new Label((QChar(0x2068) + QFileInfo(QString::fromStdString(path_)).fileName() + QChar(0x2069)).toStdString());
    name->setNumberOfLines(0);
    auto* why = new Label(reason);
    why->setTextColour(look::secondaryLabel());
    why->setNumberOfLines(0);
    for (Label* l : {title, name, why}) {
        l->setAlignment(Qt::AlignCenter);
        column->addWidget(l);
    }
    column->addStretch(1);
    text_ = reason;
    setContent(page, Kind::unavailable);
}

}  // namespace platform::ui
