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
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QStringDecoder>
#include <QTableView>
#include <QTextCursor>
#include <QTextOption>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <atomic>
#include <set>
#include <stop_token>

#include "platform/dispatch/dispatch.h"
#include "platform/core/format.h"
#include "platform/ui/cell_direction_delegate.h"
#include "platform/ui/csv_table_model.h"
#include "platform/ui/document_converter.h"
#include "platform/ui/look.h"
#include "platform/ui/pdf_page_view.h"
#include "platform/ui/progress_overlay.h"

namespace platform::ui {

namespace {

constexpr qsizetype kTextPart = 64 << 10;  // characters of text put up per turn of the main queue
constexpr int kLargestSide = 4096;         // larger images are read scaled down

const std::set<QString>& convertedExtensions() {
    static const std::set<QString> e{"rtf",     "doc", "docx", "ppt", "pptx", "xls", "xlsx", "pages",
                                     "numbers", "key", "odt",  "ods", "odp",  "pps", "ppsx"};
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

// Text in the encoding its byte-order mark names (UTF-8, UTF-16 LE or BE); without one, UTF-8
// when it is valid UTF-8, else the Arabic Windows code page, else Latin-1. `whole` is false when
// the bytes end early: a character cut at the end is then left out rather than misread.
QString decodeText(const QByteArray& bytes, bool whole) {
    const auto decode = [&](QStringDecoder&& decoder, QByteArrayView data, QString* out) {
        if (!decoder.isValid()) return false;
        *out = decoder.decode(data);
        if (whole) *out += decoder.decode(QByteArrayView());
        return !decoder.hasError();
    };
    QString text;
    const QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF")) {
        decode(QStringDecoder(QStringDecoder::Utf8), view.sliced(3), &text);
        return text;
    }
    if (view.startsWith("\xFF\xFE")) {
        decode(QStringDecoder(QStringDecoder::Utf16LE), view.sliced(2), &text);
        return text;
    }
    if (view.startsWith("\xFE\xFF")) {
        decode(QStringDecoder(QStringDecoder::Utf16BE), view.sliced(2), &text);
        return text;
    }
    if (decode(QStringDecoder(QStringDecoder::Utf8), view, &text)) return text;
    if (decode(QStringDecoder("windows-1256"), view, &text)) return text;
    return QString::fromLatin1(bytes);
}

// The file's text, at most PreviewController::kTextLimit bytes of it; a text cut short ends at a line's end (the
// bytes counted as shown are those read, give or take that line).
struct ReadText {
    bool ok = false;
    QString text;
    qint64 shownBytes = 0;
    qint64 totalBytes = 0;
    bool cut() const { return shownBytes < totalBytes; }
};

ReadText readText(const std::string& path) {
    ReadText r;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return r;
    r.ok = true;
    r.totalBytes = f.size();
    QByteArray bytes = f.read(PreviewController::kTextLimit);
    r.shownBytes = bytes.size();
    r.text = decodeText(bytes, !r.cut());
    if (r.cut()) {
        const qsizetype lastLine = r.text.lastIndexOf(u'\n');
        if (lastLine > 0) r.text.truncate(lastLine + 1);
    }
    return r;
}

// The content with a line above it saying how much of the file it shows, when not all of it.
QWidget* withCutNotice(QWidget* content, const ReadText& read) {
    if (!read.cut()) return content;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Each size isolated, so that it reads left to right inside the Arabic sentence.
    const auto size = [](qint64 bytes) { return "\u2068" + platform::byteCountString(bytes) + "\u2069"; };
    auto* notice = new Label("… يُعرض أول " + size(read.shownBytes) + " من " + size(read.totalBytes));
    notice->setObjectName("cutNotice");
    notice->setAlignment(Qt::AlignCenter);
    notice->setTextColour(look::secondaryLabel());
    notice->setContentsMargins(8, 4, 8, 4);
    column->addWidget(notice);
    column->addWidget(content, 1);
    return page;
}

// Where the part of the text that begins at `from` ends; never inside a surrogate pair.
qsizetype partEnd(const QString& text, qsizetype from) {
    qsizetype end = std::min(text.size(), from + kTextPart);
    if (end < text.size() && text.at(end - 1).isHighSurrogate()) ++end;
    return end;
}

// Puts the rest of a long text up, a part per turn of the main queue, while the view lives.
void appendText(QPlainTextEdit* edit, std::shared_ptr<const QString> text, qsizetype from) {
    platform::dispatch::mainAsync([edit = QPointer<QPlainTextEdit>(edit), text, from] {
        if (!edit) return;
        const qsizetype end = partEnd(*text, from);
        QTextCursor cursor(edit->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text->mid(from, end - from));
        if (end < text->size()) appendText(edit, text, end);
    });
}

}  // namespace

PreviewController::PreviewController() { setModalPresentationStyle(ModalPresentationStyle::fullScreen); }

// A conversion nobody will look at is stopped (the worker waits for it to end), and the overlay
// it showed goes with it.
PreviewController::~PreviewController() { cancelConversion(); }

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
    // Escape closes the preview as "تم" does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), root);
    QObject::connect(escape, &QShortcut::activated, root, [this] { tapDone(); });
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
    cancelConversion();
    dismissViewControllerAnimated(true);
}

void PreviewController::showCurrent() {
    loadViewIfNeeded();
    ++generation_;
    cancelConversion();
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
        case Kind::pdf:
            showPdf(path_);
            break;
        case Kind::image:
        case Kind::animation:
            showImage(path_);
            break;
        case Kind::text:
            showText(path_);
            break;
        case Kind::table:
            showTable(path_);
            break;
        case Kind::html:
            showHtml(path_);
            break;
        case Kind::converting:
            convertAndShow(path_);
            break;
        default:
            showUnavailable("لا يمكن عرض هذا النوع من الملفات");
    }
}

void PreviewController::setContent(QWidget* content, Kind kind) {
    if (content_) content_->deleteLater();
    content_ = content;
    kind_ = kind;
    contentHost_->layout()->addWidget(content);
}

void PreviewController::showPdf(const std::string& path) {
    auto* pages = new PdfPageView(path);
    const unsigned generation = generation_;
    pages->setStateHandler([this, generation](PdfPageView::State state) {
        if (generation != generation_) return;
        if (state == PdfPageView::State::failed)
            showUnavailable("تعذر قراءة ملف PDF");
        else if (auto* view = dynamic_cast<PdfPageView*>(content_.data()))
            pages_ = view->pageCount();
    });
    setContent(pages, Kind::pdf);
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
    ReadText read = readText(path);
    if (!read.ok) {
        showUnavailable("تعذر قراءة الملف");
        return;
    }
    // The first part goes up at once and the rest follows a part per turn of the main queue,
    // so that a long text opens as fast as a short one; lines are laid out as they come into view.
    auto* edit = new QPlainTextEdit;
    edit->setReadOnly(true);
    edit->document()->setUndoRedoEnabled(false);
    auto text = std::make_shared<const QString>(std::move(read.text));
    // The plain-text layout aligns every line to the left whatever its direction: a text whose
    // first letter reads right to left (an Arabic one) is set from the right edge instead.
    if (text->isRightToLeft()) {
        QTextOption option = edit->document()->defaultTextOption();
        option.setAlignment(Qt::AlignRight);
        option.setTextDirection(Qt::RightToLeft);
        edit->document()->setDefaultTextOption(option);
    }
    const qsizetype first = partEnd(*text, 0);
    edit->setPlainText(text->left(first));
    if (first < text->size()) appendText(edit, text, first);
    pages_ = 1;
    setContent(withCutNotice(edit, read), Kind::text);
}

std::string PreviewController::shownText() const {
    if (kind_ != Kind::text || !content_) return text_;
    auto* edit = qobject_cast<QPlainTextEdit*>(content_.data());
    if (!edit) edit = content_->findChild<QPlainTextEdit*>();
    return edit ? edit->toPlainText().toStdString() : text_;
}

void PreviewController::showTable(const std::string& path) {
    const ReadText read = readText(path);
    if (!read.ok) {
        showUnavailable("تعذر قراءة الملف");
        return;
    }
    auto* table = new QTableView;
    auto* model = new CsvTableModel(read.text, table);
    table->setModel(model);
    table->setItemDelegate(new CellDirectionDelegate(table));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    text_ = model->rowCount() > 0 ? model->record(0).join(',').toStdString() : std::string();
    pages_ = 1;
    setContent(withCutNotice(table, read), Kind::table);
}

void PreviewController::showHtml(const std::string& path) {
    const ReadText read = readText(path);
    if (!read.ok) {
        showUnavailable("تعذر قراءة الملف");
        return;
    }
    auto* browser = new OfflineBrowser;
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setSearchPaths({QFileInfo(QString::fromStdString(path)).absolutePath()});
    browser->setHtml(read.text);
    text_ = browser->toPlainText().toStdString();
    pages_ = 1;
    setContent(withCutNotice(browser, read), Kind::html);
}

void PreviewController::cancelConversion() {
    if (conversionCancelled_) *conversionCancelled_ = true;
    conversionCancelled_.reset();
    if (showsOverlay_) ProgressOverlay::dismiss();
    showsOverlay_ = false;
}

void PreviewController::convertAndShow(const std::string& path) {
    if (auto cached = DocumentConverter::cachedPdfFor(path)) {
        showPdf(*cached);
        return;
    }
    // The overlay says what is happening, over the page alone (which stays empty): the bars stay
    // in reach, so that the preview can be closed, or another item shown, while it waits.
    setContent(new QWidget, Kind::converting);
    ProgressOverlay::show("جاري تجهيز المعاينة", contentHost_);
    showsOverlay_ = true;
    const unsigned generation = generation_;
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    conversionCancelled_ = cancelled;
    struct Result {
        std::optional<std::string> pdf;
        std::string reason;
    };
    auto result = std::make_shared<Result>();
    conversionWork_.run(
        [path, cancelled, result](std::stop_token stop) {
            // The worker's end (the preview's or the application's) stops the converter as well.
            std::stop_callback onStop(stop, [cancelled] { *cancelled = true; });
            result->pdf = DocumentConverter::convertToPdf(path, DocumentConverter::kDefaultLimit, &result->reason,
                                                          cancelled.get());
        },
        [result, generation, weak] {
            // A conversion left behind (its item left, the preview closed) took its overlay with it.
            auto self = std::static_pointer_cast<PreviewController>(weak.lock());
            if (!self || self->generation_ != generation) return;
            self->conversionCancelled_.reset();
            if (self->showsOverlay_) ProgressOverlay::dismiss();
            self->showsOverlay_ = false;
            if (result->pdf)
                self->showPdf(*result->pdf);
            else
                self->showUnavailable("تعذر تحويل المستند (" + result->reason + ")");
        });
}

void PreviewController::showUnavailable(const std::string& reason) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* title = new Label("لا يمكن عرض هذا الملف");
    title->setFont(look::boldSystemFont(20));
    auto* name =
        new Label((QChar(0x2068) + QFileInfo(QString::fromStdString(path_)).fileName() + QChar(0x2069)).toStdString());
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
