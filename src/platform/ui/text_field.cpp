/*
 * Wraps QLineEdit with std::string accessors, action lists run on user edits and on Return, and
 * one process-wide first-responder pointer. The pointer is set by becomeFirstResponder or when the
 * field gains focus, and cleared when that field resigns or is destroyed. Return resigns the field
 * before its end-on-exit actions run. typeText, clearAsUser and pressReturn send key events
 * straight to the field.
 */
#include "platform/ui/text_field.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "platform/ui/look.h"

namespace platform::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

namespace {
TextField*& currentFirstResponder() {
    static TextField* field = nullptr;
    return field;
}
}  // namespace

TextField::TextField(QWidget* parent) : QLineEdit(parent) {
    setFont(look::systemFont(17));
    setMinimumHeight(34);
    connect(this, &QLineEdit::textEdited, this, [this] {
        // The list is copied first, so an action that changes the list does not disturb the loop.
        auto actions = editingChanged_;
        for (auto& a : actions) a(*this);
    });
    connect(this, &QLineEdit::returnPressed, this, [this] {
        resignFirstResponder();
        auto actions = didEndOnExit_;
        for (auto& a : actions) a(*this);
    });
    connect(this, &QObject::destroyed, [this] {
        // Only the address is compared, so a destroyed field leaves no dangling first responder.
        if (currentFirstResponder() == this) currentFirstResponder() = nullptr;
    });
}

std::string TextField::text() const { return QLineEdit::text().toStdString(); }
void TextField::setText(const std::string& text) { QLineEdit::setText(q(text)); }
void TextField::setPlaceholder(const std::string& text) { setPlaceholderText(q(text)); }

bool TextField::becomeFirstResponder() {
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

// Key code 0 with a character as text makes QLineEdit insert it as an edit, so textEdited fires
// and the editing-changed actions run.
void TextField::typeText(const std::string& text) {
    for (const QChar c : q(text)) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(this, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(this, &release);
    }
}

void TextField::clearAsUser() {
    // Selecting everything and sending Backspace removes the text as a user edit would, firing
    // textEdited, unlike setText.
    selectAll();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(this, &press);
}

void TextField::pressReturn() {
    // A Return press makes QLineEdit emit returnPressed, which runs the resign-then-actions
    // handler.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(this, &press);
}

}  // namespace platform::ui
