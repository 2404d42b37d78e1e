#pragma once
// The application as the desktop sees it: its run state and its launcher
// badge. The state is read from application_state.h, which the window layer
// feeds; until a window layer runs, the state stays active.
#include <cstdint>

#include "platform/system/application_state.h"

namespace platform::system {

ApplicationState applicationState();

// The number shown on the application's launcher entry; 0 hides it. Sent to
// the desktop over the session bus (the launcher-entry "Update" signal); with
// no bus the number is only kept.
void setApplicationIconBadgeNumber(std::int64_t number);
std::int64_t applicationIconBadgeNumber();

}  // namespace platform::system
