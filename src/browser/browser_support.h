#pragma once
// Small helpers shared by the file browser's screens.

#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/core/url.h"
#include "platform/ui/view_controller.h"

namespace browser {

// An error as a diagnostic line shows it: domain, code and description.
std::string describeError(const platform::Error& error);

// A text drawn in its own direction (a first-strong isolate): in the right-to-left overlay an
// English error description would otherwise have its quotes and its end moved around.
std::string inItsOwnDirection(const std::string& text);

// A weak reference to a controller, for delayed messages and callbacks that must not keep the
// screen alive.
template <class T>
std::weak_ptr<T> weakSelf(T* controller) {
    return std::static_pointer_cast<T>(controller->weak_from_this().lock());
}

// Presents, over the host, the player the setting names for a local file with the title: the
// in-app player (setting 1) from the host's storyboard, else the system player, playing at once.
// False when the in-app player's scene is missing; nothing is presented then.
bool presentPlayerForLocalFile(platform::ui::ViewController& host, const platform::URL& url, const std::string& title);

}  // namespace browser
