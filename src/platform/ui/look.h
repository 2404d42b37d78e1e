#pragma once
// The application's look: light colours close to the phone's, the system fonts, right-to-left.

#include <QColor>
#include <QFont>

#include "platform/ui/attributed_string.h"

class QApplication;

namespace platform::ui::look {

QColor tint();            // buttons, selected segments, links
QColor label();           // body text
QColor secondaryLabel();  // subtitles, section titles
QColor systemGray();      // swipe buttons
QColor lightGray();       // watched titles
QColor separator();
QColor groupedBackground();  // behind grouped tables
QColor barBackground();      // navigation bar, toolbars, tab bar
QColor selection();          // selected rows
QColor destructive();
QColor white();
QColor black();
QColor darkGray();

QColor fromRgba(const Rgba& c);
Rgba toRgba(const QColor& c);

// The system font at `pointSize` (17 is the body size), regular or bold.
QFont systemFont(double pointSize);
QFont boldSystemFont(double pointSize);
QFont font(FontKind kind, double pointSize);
// The family used for text: an Arabic UI font when one is installed.
QString fontFamily();

// Sets the application's direction (right-to-left), font and palette.
void apply(QApplication& app);

}  // namespace platform::ui::look
