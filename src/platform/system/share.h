#pragma once
// The desktop's ways of passing a file on that need another program: a new e-mail with the file
// attached (xdg-email, which starts the user's mail program) and showing the file in the file
// manager (the freedesktop FileManager1 interface on the session bus; without it, the folder that
// holds the file opens with the desktop's opener). Programs are started without a shell, with the
// file's absolute path as one argument.
#include <functional>
#include <optional>
#include <string>

#include "platform/core/error.h"

namespace platform::system {

// Starts a new e-mail with the file attached. Fails when the file is missing or no mail
// tool is installed. Call on the main thread.
std::optional<Error> composeMailWithAttachment(const std::string& path);

// Asks the file manager to show the file selected in its folder. The answer comes later, on
// the main thread: nothing when the file manager (or, failing it, the opener) took the request.
void showItemInFileManager(const std::string& path, std::function<void(std::optional<Error>)> done = {});

}  // namespace platform::system
