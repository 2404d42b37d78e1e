/*
 * Gives the app one fixed light palette, a right-to-left layout and one font setup. Colours come
 * from functions that build them on each call, and fonts from systemFont at a scaled point size.
 * apply() pushes the direction, body font and palette onto the application.
 */
#include "platform/ui/look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

namespace platform::ui::look {

// Each colour is a new value built from fixed channels on every call; nothing is cached.
QColor tint() { return QColor(0x00, 0x7a, 0xff); }
QColor label() { return QColor(0x00, 0x00, 0x00); }
QColor secondaryLabel() { return QColor(0x6d, 0x6d, 0x72); }
QColor systemGray() { return QColor(0x8e, 0x8e, 0x93); }
QColor lightGray() { return QColor(0xaa, 0xaa, 0xaa); }
QColor separator() { return QColor(0xc8, 0xc7, 0xcc); }
QColor groupedBackground() { return QColor(0xef, 0xef, 0xf4); }
QColor barBackground() { return QColor(0xf7, 0xf7, 0xf7); }
QColor selection() { return QColor(0xd9, 0xd9, 0xd9); }
QColor destructive() { return QColor(0xff, 0x3b, 0x30); }
QColor white() { return QColor(Qt::white); }
QColor black() { return QColor(Qt::black); }
QColor darkGray() { return QColor(0x55, 0x55, 0x55); }

QColor fromRgba(const Rgba& c) { return QColor(c.r, c.g, c.b, c.a); }
// QColor channels lie in 0–255, so each narrowing cast keeps its value.
Rgba toRgba(const QColor& c) {
    return Rgba{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                static_cast<std::uint8_t>(c.blue()), static_cast<std::uint8_t>(c.alpha())};
}

QString fontFamily() {
    // Worked out once, on the first call, from the installed families; fonts installed later are
    // not seen.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        // The first of these that is installed wins, in this order.
        for (const char* f : {"Noto Sans Arabic UI", "Noto Sans Arabic", "DejaVu Sans"})
            if (families.contains(QString::fromLatin1(f))) return QString::fromLatin1(f);
        // No candidate installed: an empty family, which systemFont takes as a sign to leave the
        // default family alone.
        return QString();
    }();
    return family;
}

QFont systemFont(double pointSize) {
    QFont f;
    // DejaVu Sans follows the found family as the fallback for characters it lacks.
    if (!fontFamily().isEmpty()) f.setFamilies({fontFamily(), QStringLiteral("DejaVu Sans")});
    // Phone points are about 0.75 of desktop points for the same visual size in a narrow window.
    f.setPointSizeF(pointSize * 0.75);
    return f;
}

QFont boldSystemFont(double pointSize) {
    QFont f = systemFont(pointSize);
    f.setBold(true);
    return f;
}

QFont font(FontKind kind, double pointSize) {
    // Any kind other than boldSystem gives the regular font.
    return kind == FontKind::boldSystem ? boldSystemFont(pointSize) : systemFont(pointSize);
}

void apply(QApplication& app) {
    // Everything after this inherits it: text runs right to left and the body font is
    // systemFont(17), that is 12.75 points.
    app.setLayoutDirection(Qt::RightToLeft);
    app.setFont(systemFont(17));
    QPalette pal = app.palette();
    pal.setColor(QPalette::Window, white());
    pal.setColor(QPalette::Base, white());
    pal.setColor(QPalette::AlternateBase, groupedBackground());
    pal.setColor(QPalette::WindowText, label());
    pal.setColor(QPalette::Text, label());
    pal.setColor(QPalette::ButtonText, tint());
    pal.setColor(QPalette::Button, white());
    pal.setColor(QPalette::Highlight, tint());
    pal.setColor(QPalette::HighlightedText, white());
    pal.setColor(QPalette::PlaceholderText, lightGray());
    app.setPalette(pal);
}

}  // namespace platform::ui::look
