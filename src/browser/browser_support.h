#pragma once
// Small helpers shared by the file browser's screens.

#include <memory>
#include <string>

#include "platform/core/error.h"

namespace browser {

// An error as a diagnostic line shows it: domain, code and description.
std::string describeError(const platform::Error& error);

// A weak reference to a controller, for delayed messages and callbacks that must not keep the
// screen alive.
template <class T>
std::weak_ptr<T> weakSelf(T* controller) {
    return std::static_pointer_cast<T>(controller->weak_from_this().lock());
}

}  // namespace browser
