#pragma once
// The application's run state, kept beneath the window layer (platform/system) and fed by it.

#include "platform/system/application_state.h"

namespace platform::ui {

using platform::system::ApplicationState;
using platform::system::ApplicationStateCenter;

}  // namespace platform::ui
