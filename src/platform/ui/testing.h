#pragma once
// Helpers for driving screens from tests: run the main queue until a condition holds, and grab a
// window to a PNG file.

#include <chrono>
#include <functional>
#include <string>

class QWidget;

namespace platform::ui::testkit {

// Processes main-queue events until `condition` holds; false when `timeout` passes first.
bool runMainQueueUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Processes main-queue events for the given time.
void runMainQueueFor(std::chrono::milliseconds duration);
// As the user would, at the keyboard: each character of `text`, then a key (Qt::Key), sent to
// the window of `widget` and reaching whatever has the keyboard focus there (nothing when no
// widget has it). False when the window is not shown.
bool typeIntoWindow(QWidget* widget, const std::string& text);
bool pressKeyInWindow(QWidget* widget, int key);
// As the user would, through the window system: a key with its shortcuts (a button's key, a
// screen's Escape) before the focus widget, or a left click at the middle of `widget` that
// reaches whatever lies on top at that point of its window (an overlay over the widget takes it).
// False when the window is not shown.
bool pressKeyAsUser(QWidget* widget, int key);
bool clickAsUser(QWidget* widget);
// Renders the widget (and everything over it) into a PNG file.
bool grabToPng(QWidget* widget, const std::string& path);

}  // namespace platform::ui::testkit
