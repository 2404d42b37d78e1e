#pragma once
// Long file work of the browser's screens (copying, moving and deleting whole folders) runs on one
// thread of its own, one job after another, so that the window keeps answering; what the user
// sees afterwards runs on the main queue.

#include <functional>

namespace browser {

// Runs `work` on the file-work thread, then `completion` on the main queue.
void runFileWork(std::function<void()> work, std::function<void()> completion);

}  // namespace browser
