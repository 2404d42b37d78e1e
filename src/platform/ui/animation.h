#pragma once
// Whether transitions animate. Tests switch animations off so that every transition, row
// animation and overlay change completes inside the call that starts it.

#include <functional>

class QWidget;

namespace platform::ui {

bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// Duration of one standard transition, in milliseconds.
constexpr int kTransitionMs = 250;

// Runs `step(t)` for t from 0 to 1 over kTransitionMs and then `done`, when `animated` and
// animations are on; otherwise calls step(1) and `done` at once. `owner` ends the animation early
// (without `done`) if it is destroyed.
void animate(QWidget* owner, bool animated, std::function<void(double)> step, std::function<void()> done);

}  // namespace platform::ui
