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
// Renders the widget (and everything over it) into a PNG file.
bool grabToPng(QWidget* widget, const std::string& path);

}  // namespace platform::ui::testkit
