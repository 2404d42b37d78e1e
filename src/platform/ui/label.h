#pragma once
// A label with plain or styled text, cut short with an ellipsis where a line does not fit.

#include <QLabel>
#include <QTextLayout>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/attributed_string.h"

namespace platform::ui {

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);
    explicit Label(const std::string& text, QWidget* parent = nullptr);

    std::string text() const;
    void setText(const std::string& text);
    // Styled text: each span keeps its colour and font; a line takes the alignment of its first span.
    void setAttributedText(const AttributedString& text);
    const AttributedString& attributedText() const { return attributed_; }
    QColor textColour() const { return colour_; }
    void setTextColour(const QColor& colour);
    // 0 = as many lines as needed.
    void setNumberOfLines(int lines);
    // A line that does not fit is cut short at its end with "…", never cut off at the edge:
    // what is shown of it, ellipsis included; the whole text when it fits or wraps.
    std::string shownText() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // The single line as drawn, one format a span; nothing for text that wraps or has several lines.
    bool singleLine(QString& text, QList<QTextLayout::FormatRange>& formats) const;
    using Cut = std::optional<std::pair<QString, QList<QTextLayout::FormatRange>>>;
    // The longest head of the line that fits the width with "…" after it; nothing when it all fits.
    Cut elided() const;
    // elided(), worked out again only when something it reads has changed: a paint would otherwise
    // lay the whole line out once to measure it and once more to draw it.
    const Cut& cut() const;

    // What the last cut was worked out from, and the cut.
    struct Fit {
        QString text;
        AttributedString attributed;
        Qt::TextFormat format = Qt::PlainText;
        bool wrap = false;
        QFont font;
        QColor colour;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        int room = 0;
        Cut cut;
    };

    AttributedString attributed_;
    QColor colour_;
    mutable std::optional<Fit> fit_;
};

}  // namespace platform::ui
