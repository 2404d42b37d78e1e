#pragma once
#include <string>

namespace platform {

// The application's home folder: $PELLAMO_HOME, else $XDG_DATA_HOME/pellamo,
// else ~/.local/share/pellamo. Read afresh at every call.
std::string homeDirectory();

// "com.Pellamo.Pellamo".
const std::string& bundleIdentifier();

}  // namespace platform
