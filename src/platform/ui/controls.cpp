/*
 * Implements the basic controls on Qt widgets, each of which can be driven from code the way a
 * user would drive it. Labels render styled text as rich-text HTML, and when a single line does
 * not fit they lay it out themselves with an ellipsis that never splits a character. Text fields
 * share one static first-responder pointer that focus, return and destruction keep current, and
 * their helpers send real key events so that edit signals fire. Buttons, segmented controls and
 * bar items run copied action lists, and a Toolbar rebuilds its row from BarButtonItem::makeButton
 * each time its items are set.
 */
#include "platform/ui/controls.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <QPainterPath>
#include <QToolButton>

#include "platform/ui/look.h"

namespace platform::ui {

namespace {
// Dynamic property under which setTag stores an integer on any widget.
const char* const kTagProperty = "pellamoTag";

QString q(const std::string& s) { return QString::fromStdString(s); }

QString htmlColour(const QColor& c) {
    // Alpha is written as a fraction: a colour with alpha 128 prints about 0.5.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

const char* htmlAlign(TextAlignment a) {
    switch (a) {
        case TextAlignment::left: return "left";
        case TextAlignment::center: return "center";
        case TextAlignment::right: return "right";
        case TextAlignment::natural: break;
    }
    // Natural alignment returns null, so the paragraph gets no align attribute and follows the
    // label.
    return nullptr;
}

// Styled text as the rich text a QLabel draws: one paragraph a line.
QString toHtml(const AttributedString& text) {
    QString html;
    bool open = false;
    auto openParagraph = [&](TextAlignment a) {
        const char* align = htmlAlign(a);
        html += align ? QStringLiteral("<p style=\"margin:0\" align=\"%1\">").arg(QLatin1String(align))
                      : QStringLiteral("<p style=\"margin:0\">");
        open = true;
    };
    for (const auto& span : text.spans) {
        const QFont f = look::font(span.font, span.pointSize);
        const QString style = QStringLiteral("color:%1;font-size:%2pt;font-weight:%3")
                                  .arg(htmlColour(look::fromRgba(span.colour)))
                                  .arg(f.pointSizeF())
                                  .arg(span.font == FontKind::boldSystem ? 700 : 400);
        const QStringList lines = q(span.text).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            // A newline closes the open paragraph and starts another, but a new span without a
            // newline stays in the current paragraph, so its alignment only applies after its
            // first line break. For example, the spans "ab, newline, c" then "d" give
            // <p>[ab]</p><p>[c][d]</p>.
            if (i > 0 && open) {
                html += QStringLiteral("</p>");
                open = false;
            }
            if (!open) openParagraph(span.alignment);
            // An empty line still opens a paragraph, which shows as a blank line.
            if (!lines[i].isEmpty())
                html += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, lines[i].toHtmlEscaped());
        }
    }
    if (open) html += QStringLiteral("</p>");
    return html;
}
}  // namespace

void setTag(QWidget* view, int tag) {
    if (view) view->setProperty(kTagProperty, tag);
}
// A null view, or one that was never tagged, reads as 0.
int tag(const QWidget* view) { return view ? view->property(kTagProperty).toInt() : 0; }

// ---- Label

Label::Label(QWidget* parent) : QLabel(parent), colour_(look::label()) {
    // Plain text by default, so markup passed to setText is shown literally.
    setTextFormat(Qt::PlainText);
    setFont(look::systemFont(17));
    setTextColour(colour_);
}

Label::Label(const std::string& text, QWidget* parent) : Label(parent) { setText(text); }

std::string Label::text() const {
    // Rich text is read back from the stored spans, not from the generated HTML.
    return textFormat() == Qt::RichText ? attributed_.string() : QLabel::text().toStdString();
}

void Label::setText(const std::string& text) {
    attributed_ = AttributedString(text);
    setTextFormat(Qt::PlainText);
    QLabel::setText(q(text));
}

void Label::setAttributedText(const AttributedString& text) {
    attributed_ = text;
    setTextFormat(Qt::RichText);
    QLabel::setText(toHtml(text));
}

void Label::setTextColour(const QColor& colour) {
    colour_ = colour;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, colour);
    setPalette(pal);
}

// Only 1 turns wrapping off; 0 or any other count wraps with no line limit.
void Label::setNumberOfLines(int lines) { setWordWrap(lines != 1); }

namespace {
// One line laid out without wrapping, in the label's direction; its width is the text's own.
QTextLine layOutLine(QTextLayout& layout, const QList<QTextLayout::FormatRange>& formats, Qt::LayoutDirection direction) {
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        // The line gets 1e6 pixels so that no text is cut, leaving naturalTextWidth as the width
        // that matters.
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    return line;
}

qreal naturalWidth(const QString& text, const QList<QTextLayout::FormatRange>& formats, const QFont& font,
                    Qt::LayoutDirection direction) {
    QTextLayout layout(text, font);
    const QTextLine line = layOutLine(layout, formats, direction);
    return line.isValid() ? line.naturalTextWidth() : 0;
}

QRect textRect(const QLabel& label) {
    const int m = label.margin();
    // The contents rect is shrunk by the label's margin on each side.
    return label.contentsRect().adjusted(m, m, -m, -m);
}
}  // namespace

bool Label::singleLine(QString& text, QList<QTextLayout::FormatRange>& formats) const {
    // A wrapping label is never elided here; QLabel paints it.
    if (wordWrap()) return false;
    text.clear();
    formats.clear();
    if (textFormat() == Qt::RichText) {
        for (const auto& span : attributed_.spans) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(text.size());
            text += q(span.text);
            // Ranges index the joined QString in UTF-16 units, so each span's range starts where
            // the previous one ended.
            range.length = static_cast<int>(text.size()) - range.start;
            QFont f = font();
            const QFont styled = look::font(span.font, span.pointSize);
            // Only size and weight come from the span; the family and other font attributes stay
            // the label's.
            f.setPointSizeF(styled.pointSizeF());
            f.setWeight(styled.weight());
            range.format.setFont(f);
            range.format.setForeground(look::fromRgba(span.colour));
            // Empty spans get no range.
            if (range.length > 0) formats.push_back(range);
        }
    } else {
        text = QLabel::text();
        QTextLayout::FormatRange range;
        range.start = 0;
        range.length = static_cast<int>(text.size());
        range.format.setFont(font());
        range.format.setForeground(palette().color(foregroundRole()));
        formats.push_back(range);
    }
    // Empty text, or text with a newline, does not count as a single line, so QLabel handles it.
    return !text.isEmpty() && !text.contains(QLatin1Char('\n'));
}

std::optional<std::pair<QString, QList<QTextLayout::FormatRange>>> Label::elided() const {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    if (!singleLine(text, formats)) return std::nullopt;
    const qreal room = textRect(*this).width();
    // Text that already fits is drawn by QLabel unchanged.
    if (naturalWidth(text, formats, font(), layoutDirection()) <= room) return std::nullopt;
    // The head of the text up to `end` (trailing blanks dropped) and "…" in the style of its last letter.
    auto head = [&](int end) {
        QString shown = text.left(end);
        while (!shown.isEmpty() && shown.back().isSpace()) shown.chop(1);
        QList<QTextLayout::FormatRange> kept;
        for (auto range : formats) {
            if (range.start >= shown.size()) continue;
            range.length = std::min(range.length, static_cast<int>(shown.size()) - range.start);
            kept.push_back(range);
        }
        // The ellipsis copies the style of the last kept range; when none is kept, it takes the
        // first range's style.
        QTextLayout::FormatRange dots = kept.isEmpty() ? formats.front() : kept.back();
        dots.start = static_cast<int>(shown.size());
        dots.length = 1;
        kept.push_back(dots);
        shown += QChar(0x2026);
        return std::make_pair(shown, kept);
    };
    // Cut between letters as the reader sees them (never inside a combined character).
    std::vector<int> cuts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Only inner boundaries are collected. Leaving out 0 and the full length means each cut gives
    // a non-empty head shorter than the text.
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary())
        cuts.push_back(static_cast<int>(at));
    // A binary search finds the longest head whose width, with the ellipsis, fits; it relies on
    // width growing with the cut. With 10 cuts it measures at most 4 heads, for example mid 4,
    // then 7, then 5, then 6.
    int lo = 0, hi = static_cast<int>(cuts.size()) - 1, best = -1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const auto [shown, kept] = head(cuts[static_cast<std::size_t>(mid)]);
        if (naturalWidth(shown, kept, font(), layoutDirection()) <= room) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // When no head fits, head(0) leaves only the ellipsis.
    return head(best >= 0 ? cuts[static_cast<std::size_t>(best)] : 0);
}

std::string Label::shownText() const {
    // Returns the elided text when painting would elide, otherwise the full text.
    if (auto cut = elided()) return cut->first.toStdString();
    return text();
}

void Label::paintEvent(QPaintEvent* e) {
    const auto cut = elided();
    if (!cut) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter painter(this);
    QTextLayout layout(cut->first, font());
    const QTextLine line = layOutLine(layout, cut->second, layoutDirection());
    if (!line.isValid()) return;
    const QRect r = textRect(*this);
    const qreal width = line.naturalTextWidth(), height = line.height();
    // The label's alignment becomes a visual one for its layout direction, so leading maps to the
    // right in a right-to-left layout.
    const Qt::Alignment a = QStyle::visualAlignment(layoutDirection(), alignment());
    // For example, with room 200 wide starting at 0 and a right-aligned text 150 wide, x = 199 + 1
    // - 150 = 50.
    const qreal x = (a & Qt::AlignRight) ? r.right() + 1 - width : (a & Qt::AlignHCenter) ? r.left() + (r.width() - width) / 2 : r.left();
    const qreal y = (a & Qt::AlignTop) ? r.top() : (a & Qt::AlignBottom) ? r.bottom() + 1 - height : r.top() + (r.height() - height) / 2;
    // Clipping keeps glyphs that overhang the text rect out of the margins.
    painter.setClipRect(r);
    layout.draw(&painter, QPointF(x, y));
}

// ---- Button

Button::Button(QWidget* parent) : QAbstractButton(parent), tint_(look::tint()) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A copy of the list, so an action that adds actions during the loop leaves this pass
        // unchanged.
        auto actions = actions_;
        for (auto& a : actions) a(*this);
    });
}

void Button::setImage(const Image& image, ControlState state) {
    images_[state] = image;
    update();
    updateGeometry();
}

Image Button::image(ControlState state) const {
    auto it = images_.find(state);
    return it == images_.end() ? Image() : it->second;
}

ControlState Button::currentState() const {
    if (!isEnabled()) return ControlState::disabled;
    if (isDown()) return ControlState::highlighted;
    return ControlState::normal;
}

Image Button::currentImage() const {
    Image i = image(currentState());
    return i.isNull() ? image(ControlState::normal) : i;
}

void Button::setTitle(const std::string& title, ControlState state) {
    titles_[state] = title;
    if (state == ControlState::normal) setText(q(title));
    update();
    updateGeometry();
}

std::string Button::title(ControlState state) const {
    auto it = titles_.find(state);
    return it == titles_.end() ? std::string() : it->second;
}

void Button::tap() {
    if (isEnabled()) click();
}

QSize Button::sizeHint() const {
    const QFontMetrics fm(font());
    const int textW = title().empty() ? 0 : fm.horizontalAdvance(q(title())) + 8;
    const int imgW = currentImage().isNull() ? 0 : 28;
    // A 30-pixel title with no image gives 38 + 0 + 8 = 46, just above the 44 minimum.
    return QSize(std::max(44, textW + imgW + 8), 44);
}

void Button::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = isEnabled() ? (isDown() ? tint_.lighter(150) : tint_) : look::lightGray();
    const Image img = currentImage();
    std::string t = title(currentState());
    if (t.empty()) t = title();
    QRect r = rect();
    if (!img.isNull()) {
        // The image side is capped at 24 and by the button's smaller dimension.
        const int side = std::min(24, std::min(r.width(), r.height()));
        const QSize s(side, side);
        QRect ir(QPoint(0, (r.height() - side) / 2), s);
        ir.moveLeft(t.empty() ? (r.width() - side) / 2 : 4);
        // An image in its own colours takes no tint: a disabled button shows
        // it faded instead.
        if (!isEnabled() && img.renderingMode() != ImageRenderingMode::alwaysTemplate) p.setOpacity(0.35);
        p.drawPixmap(ir, img.pixmap(s, colour, devicePixelRatioF()));
        p.setOpacity(1.0);
        if (!t.empty()) r.setLeft(ir.right() + 4);
    }
    if (!t.empty()) {
        p.setPen(colour);
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter, q(t));
    }
}

// ---- TextField

namespace {
TextField*& currentFirstResponder() {
    // One pointer shared by all TextFields: the field that last took focus or was made first
    // responder.
    static TextField* field = nullptr;
    return field;
}
}  // namespace

TextField::TextField(QWidget* parent) : QLineEdit(parent) {
    setFont(look::systemFont(17));
    setMinimumHeight(34);
    connect(this, &QLineEdit::textEdited, this, [this] {
        auto actions = editingChanged_;
        for (auto& a : actions) a(*this);
    });
    connect(this, &QLineEdit::returnPressed, this, [this] {
        // Return first gives up the first-responder role, then runs the end-on-exit actions.
        resignFirstResponder();
        auto actions = didEndOnExit_;
        for (auto& a : actions) a(*this);
    });
    // Clears the shared pointer when this field goes away, so other fields never compare against a
    // dead one.
    connect(this, &QObject::destroyed, [this] {
        if (currentFirstResponder() == this) currentFirstResponder() = nullptr;
    });
}

std::string TextField::text() const { return QLineEdit::text().toStdString(); }
void TextField::setText(const std::string& text) { QLineEdit::setText(q(text)); }
void TextField::setPlaceholder(const std::string& text) { setPlaceholderText(q(text)); }

bool TextField::becomeFirstResponder() {
    // Set before setFocus and again in focusInEvent, so it holds even when no focus-in event
    // arrives.
    currentFirstResponder() = this;
    setFocus(Qt::OtherFocusReason);
    return true;
}

bool TextField::resignFirstResponder() {
    if (currentFirstResponder() == this) currentFirstResponder() = nullptr;
    clearFocus();
    return true;
}

bool TextField::isFirstResponder() const { return currentFirstResponder() == this; }

void TextField::focusInEvent(QFocusEvent* e) {
    currentFirstResponder() = this;
    QLineEdit::focusInEvent(e);
}

void TextField::typeText(const std::string& text) {
    // Each UTF-16 unit is sent as its own press and release, so QLineEdit inserts it as typed and
    // textEdited fires, unlike with setText.
    for (const QChar c : q(text)) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(this, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(this, &release);
    }
}

void TextField::clearAsUser() {
    // Selecting all and then pressing Backspace empties the field through editing, so textEdited
    // fires.
    selectAll();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(this, &press);
}

void TextField::pressReturn() {
    // A real Return key press makes QLineEdit emit returnPressed, which runs the handler set up in
    // the constructor.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(this, &press);
}

// ---- SegmentedControl

SegmentedControl::SegmentedControl(const std::vector<std::string>& titles, QWidget* parent)
    : QWidget(parent), titles_(titles) {
    setFont(look::systemFont(13));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SegmentedControl::setTitle(const std::string& title, int segment) {
    if (segment < 0) return;
    // A title past the end grows the list and fills the gap with empty titles; a negative index is
    // ignored.
    if (segment >= numberOfSegments()) titles_.resize(segment + 1);
    titles_[segment] = title;
    updateGeometry();
    update();
}

std::string SegmentedControl::titleForSegment(int segment) const {
    return segment >= 0 && segment < numberOfSegments() ? titles_[segment] : std::string();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    // An out-of-range index selects noSegment, and no valueChanged actions run from here.
    selected_ = index >= 0 && index < numberOfSegments() ? index : noSegment;
    update();
}

void SegmentedControl::tapSegment(int index) {
    // Tapping the selected segment, a disabled control or a bad index changes nothing and runs no
    // actions.
    if (!isEnabled() || index < 0 || index >= numberOfSegments() || index == selected_) return;
    selected_ = index;
    update();
    auto actions = valueChanged_;
    for (auto& a : actions) a(*this);
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics fm(font());
    int w = 0;
    for (const auto& t : titles_) w = std::max(w, fm.horizontalAdvance(q(t)) + 24);
    // Every segment is as wide as the widest title plus 24, and at least 60. Three titles at most
    // 40 wide give 3 × 64 = 192 by 30.
    return QSize(std::max(1, numberOfSegments()) * std::max(w, 60), 30);
}

QRect SegmentedControl::segmentRect(int index) const {
    const int n = std::max(1, numberOfSegments());
    const int w = width() / n;
    // Segment 0 sits at the leading edge: the right in a right-to-left layout.
    const int visual = layoutDirection() == Qt::RightToLeft ? n - 1 - index : index;
    // The last index takes the leftover width: 100 pixels over 3 segments give 33, 33 and 34, at x
    // 0, 33 and 66 from left to right.
    return QRect(visual * w, 0, index == n - 1 ? width() - (n - 1) * w : w, height());
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = isEnabled() ? look::tint() : look::lightGray();
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(frame, 5, 5);
    // Clipping to the rounded frame also rounds the selected fill at the outer corners.
    p.setClipPath(clip);
    for (int i = 0; i < numberOfSegments(); ++i) {
        const QRect r = segmentRect(i);
        const bool on = i == selected_;
        if (on) p.fillRect(r, colour);
        p.setPen(on ? look::white() : colour);
        p.setFont(font());
        // Each title in its own direction: "1 by 1" stays "1 by 1" in a right-to-left window.
        const QString title = q(titles_[i]);
        QTextOption option(Qt::AlignCenter);
        option.setTextDirection(title.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        p.drawText(QRectF(r), title, option);
        if (i > 0) {
            p.setPen(colour);
            // Each divider is drawn on the edge shared with the previous segment, which lies to
            // the right in a right-to-left layout.
            const int x = layoutDirection() == Qt::RightToLeft ? r.right() + 1 : r.left();
            p.drawLine(x, 0, x, height());
        }
    }
    p.setClipping(false);
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 5, 5);
}

// Accepting the press makes Qt deliver the release to this widget.
void SegmentedControl::mousePressEvent(QMouseEvent* e) { e->accept(); }

void SegmentedControl::mouseReleaseEvent(QMouseEvent* e) {
    // A release over a segment taps it, wherever the press began.
    for (int i = 0; i < numberOfSegments(); ++i)
        if (segmentRect(i).contains(e->position().toPoint())) tapSegment(i);
}

// ---- ProgressView

ProgressView::ProgressView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(4);
}

void ProgressView::setProgress(float progress, bool) {
    // Values are kept between 0 and 1, so 1.5 becomes 1.
    progress_ = std::clamp(progress, 0.0f, 1.0f);
    update();
}

void ProgressView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), look::separator());
    QRect done = rect();
    done.setWidth(static_cast<int>(width() * progress_));
    // A 200-pixel bar at 0.25 fills 50 pixels at the left, or at the right edge in a right-to-left
    // layout.
    if (layoutDirection() == Qt::RightToLeft) done.moveRight(rect().right());
    p.fillRect(done, look::tint());
}

// ---- ImageView

ImageView::ImageView(QWidget* parent) : QWidget(parent), tint_(look::darkGray()) {}

void ImageView::setImage(const Image& image) {
    image_ = image;
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    // The pixmap is requested at the widget's size and centred using its device-independent size,
    // so high-density screens do not offset it.
    const QPixmap pm = image_.pixmap(size(), tint_, devicePixelRatioF());
    const QSize s = pm.deviceIndependentSize().toSize();
    p.drawPixmap(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), pm);
}

// ---- BarButtonItem

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(const std::string& title, BarButtonItemStyle style, Action action) {
    std::shared_ptr<BarButtonItem> item(new BarButtonItem);
    item->title_ = title;
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(const Image& image, BarButtonItemStyle style, Action action) {
    std::shared_ptr<BarButtonItem> item(new BarButtonItem);
    item->image_ = image;
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(SystemItem system, Action action) {
    std::shared_ptr<BarButtonItem> item(new BarButtonItem);
    item->system_ = system;
    item->action_ = std::move(action);
    switch (system) {
        case SystemItem::add: item->image_ = Image::named("icon_add"); break;
        case SystemItem::done: item->title_ = "تم"; item->style_ = BarButtonItemStyle::done; break;
        case SystemItem::cancel: item->title_ = "الغاء"; break;
        case SystemItem::edit: item->title_ = "تعديل"; break;
        case SystemItem::save: item->title_ = "حفظ"; item->style_ = BarButtonItemStyle::done; break;
        case SystemItem::flexibleSpace: break;
    }
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::flexibleSpace() { return withSystemItem(SystemItem::flexibleSpace, {}); }

void BarButtonItem::setTitle(const std::string& t) {
    title_ = t;
    emit changed();
}
void BarButtonItem::setImage(const Image& i) {
    image_ = i;
    emit changed();
}
void BarButtonItem::setEnabled(bool e) {
    enabled_ = e;
    emit changed();
}

bool BarButtonItem::tap() {
    if (!enabled_ || !action_) return false;
    // Runs a copy, so the action can replace itself with setAction while it runs.
    auto action = action_;  // the action may replace itself
    action(*this);
    return true;
}

QWidget* BarButtonItem::makeButton(QWidget* parent) {
    if (system_ == SystemItem::flexibleSpace) {
        auto* spacer = new QWidget(parent);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return spacer;
    }
    auto* button = new Button(parent);
    auto refresh = [this, button] {
        button->setImage(image_);
        // An image hides the title, and both are re-read on each changed signal.
        button->setTitle(image_.isNull() ? title_ : std::string());
        QFont f = style_ == BarButtonItemStyle::done ? look::boldSystemFont(17) : look::systemFont(17);
        button->setFont(f);
        button->setEnabled(enabled_);
    };
    refresh();
    // The button is the receiver context, so this connection ends with the button.
    connect(this, &BarButtonItem::changed, button, refresh);
    button->addAction([this](Button&) { tap(); });
    view_ = button;
    return button;
}

// ---- Toolbar

Toolbar::Toolbar(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(8, 0, 8, 0);
    row_->setSpacing(8);
    setFixedHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Toolbar::setItems(BarButtonItems items, bool) {
    // Every layout item is taken out, and both its widget and the item are deleted, so the old
    // buttons are gone before the new ones are made.
    while (auto* child = row_->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    items_ = std::move(items);
    // Each item makes a fresh widget, which becomes its view; items_ holds the items while they
    // are on the bar.
    for (auto& item : items_) row_->addWidget(item->makeButton(this));
}

void Toolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), look::barBackground());
    p.setPen(look::separator());
    // A one-pixel separator line along the top edge.
    p.drawLine(0, 0, width(), 0);
}

}  // namespace platform::ui
