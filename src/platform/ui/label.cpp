/*
 * A label that shows plain text or styled spans and elides a single line that does not fit. Styled
 * text is turned into rich-text HTML for QLabel, while the same spans are kept in `attributed_`
 * for measuring. When a single line is too wide, elided() finds the longest head that fits with an
 * ellipsis; cut() caches that result against every input that can change it, and paintEvent draws
 * the cut line itself or leaves drawing to QLabel.
 */
#include "platform/ui/label.h"

#include <QFont>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>

#include "platform/ui/look.h"

namespace platform::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

QString htmlColour(const QColor& c) {
    // CSS rgba takes alpha as a fraction from 0 to 1, so alphaF is used rather than the 0 to 255
    // alpha.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

const char* htmlAlign(TextAlignment a) {
    switch (a) {
        case TextAlignment::left:
            return "left";
        case TextAlignment::center:
            return "center";
        case TextAlignment::right:
            return "right";
        case TextAlignment::natural:
            break;
    }
    // Natural alignment gives no align attribute on the paragraph.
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
            // Each newline inside a span closes the open paragraph and starts one with this span's
            // alignment; "a\nb" becomes two paragraphs. A span with no newline continues the open
            // paragraph, which keeps the alignment of the span that opened it.
            if (i > 0 && open) {
                html += QStringLiteral("</p>");
                open = false;
            }
            if (!open) openParagraph(span.alignment);
            // An empty line still gets its paragraph, so blank lines keep their height.
            if (!lines[i].isEmpty())
                html += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, lines[i].toHtmlEscaped());
        }
    }
    if (open) html += QStringLiteral("</p>");
    return html;
}
}  // namespace

Label::Label(QWidget* parent) : QLabel(parent), colour_(look::label()) {
    setTextFormat(Qt::PlainText);
    setFont(look::systemFont(17));
    setTextColour(colour_);
}

Label::Label(const std::string& text, QWidget* parent) : Label(parent) { setText(text); }

std::string Label::text() const {
    // For rich text QLabel holds the generated HTML, so the plain string comes from the kept
    // spans.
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

// One means a single unwrapped line; any other value, zero included, turns on wrapping with no
// line limit.
void Label::setNumberOfLines(int lines) { setWordWrap(lines != 1); }

namespace {
// One line laid out without wrapping, in the label's direction; its width is the text's own.
QTextLine layOutLine(QTextLayout& layout, const QList<QTextLayout::FormatRange>& formats,
                     Qt::LayoutDirection direction) {
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        // A line far wider than any text keeps it from wrapping, so naturalTextWidth is the text's
        // own width.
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
    // The text area is the contents rectangle shrunk by the label's margin on every side.
    return label.contentsRect().adjusted(m, m, -m, -m);
}
}  // namespace

bool Label::singleLine(QString& text, QList<QTextLayout::FormatRange>& formats) const {
    // Wrapped labels are never elided.
    if (wordWrap()) return false;
    text.clear();
    formats.clear();
    if (textFormat() == Qt::RichText) {
        for (const auto& span : attributed_.spans) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(text.size());
            text += q(span.text);
            range.length = static_cast<int>(text.size()) - range.start;
            QFont f = font();
            const QFont styled = look::font(span.font, span.pointSize);
            // A span takes only its point size and weight from its font kind; the family stays the
            // label's own.
            f.setPointSizeF(styled.pointSizeF());
            f.setWeight(styled.weight());
            range.format.setFont(f);
            range.format.setForeground(look::fromRgba(span.colour));
            // Empty spans add no range, so ranges never have zero length.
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
    // Empty text and text with a newline are not treated as a single line, and so are not elided.
    return !text.isEmpty() && !text.contains(QLatin1Char('\n'));
}

Label::Cut Label::elided() const {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    if (!singleLine(text, formats)) return std::nullopt;
    const qreal room = textRect(*this).width();
    // Text that fits needs no cut; QLabel draws it as it is.
    if (naturalWidth(text, formats, font(), layoutDirection()) <= room) return std::nullopt;
    // The head of the text up to `end` (trailing blanks dropped) and "…" in the style of its last letter.
    auto head = [&](int end) {
        QString shown = text.left(end);
        while (!shown.isEmpty() && shown.back().isSpace()) shown.chop(1);
        QList<QTextLayout::FormatRange> kept;
        for (auto range : formats) {
            if (range.start >= shown.size()) continue;
            // Ranges that run past the shown head are shortened to end where it ends.
            range.length = std::min(range.length, static_cast<int>(shown.size()) - range.start);
            kept.push_back(range);
        }
        // When nothing of the text is kept, the ellipsis takes the first range's style.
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
    // Only boundaries strictly inside the text are candidates; the start and the full length are
    // left out.
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary())
        cuts.push_back(static_cast<int>(at));
    // A binary search over the cuts, treating a later cut as the wider head, finds the last one
    // whose head and ellipsis fit; for "abcdef" the cuts are 1 to 5.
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
    // When no head fits, only the ellipsis is shown.
    return head(best >= 0 ? cuts[static_cast<std::size_t>(best)] : 0);
}

const Label::Cut& Label::cut() const {
    const QString shown = QLabel::text();
    const QColor colour = palette().color(foregroundRole());
    const int room = textRect(*this).width();
    // The cached cut is reused only while text, format, wrapping, font, colour, direction, room
    // and spans are all unchanged; any difference measures again.
    const bool same = fit_ && fit_->text == shown && fit_->format == textFormat() && fit_->wrap == wordWrap() &&
                      fit_->font == font() && fit_->colour == colour && fit_->direction == layoutDirection() &&
                      fit_->room == room && fit_->attributed == attributed_;
    if (!same)
        fit_ = Fit{shown, attributed_, textFormat(), wordWrap(), font(), colour, layoutDirection(), room, elided()};
    return fit_->cut;
}

std::string Label::shownText() const {
    // The elided text when the line is cut, else the full text.
    if (const Cut& shown = cut()) return shown->first.toStdString();
    return text();
}

void Label::paintEvent(QPaintEvent* e) {
    const Cut& shown = cut();
    if (!shown) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter painter(this);
    QTextLayout layout(shown->first, font());
    const QTextLine line = layOutLine(layout, shown->second, layoutDirection());
    // An empty layout gives no valid line and nothing is drawn.
    if (!line.isValid()) return;
    const QRect r = textRect(*this);
    const qreal width = line.naturalTextWidth(), height = line.height();
    // visualAlignment turns leading and trailing into left and right for the layout direction.
    const Qt::Alignment a = QStyle::visualAlignment(layoutDirection(), alignment());
    // r.right() is the last pixel inside, so right alignment ends the text one pixel past it, on
    // the rectangle's edge.
    const qreal x = (a & Qt::AlignRight)     ? r.right() + 1 - width
                    : (a & Qt::AlignHCenter) ? r.left() + (r.width() - width) / 2
                                             : r.left();
    const qreal y = (a & Qt::AlignTop)      ? r.top()
                    : (a & Qt::AlignBottom) ? r.bottom() + 1 - height
                                            : r.top() + (r.height() - height) / 2;
    // The clip keeps any overhang of the laid-out line inside the text area.
    painter.setClipRect(r);
    layout.draw(&painter, QPointF(x, y));
}

}  // namespace platform::ui
