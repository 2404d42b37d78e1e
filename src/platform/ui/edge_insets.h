#pragma once
// Distances from the edges of a view.

namespace platform::ui {

struct EdgeInsets {
    int top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

}  // namespace platform::ui
