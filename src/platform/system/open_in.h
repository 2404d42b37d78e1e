#pragma once
// Handing a file to another application: the applications that the desktop registers for the
// file's type (the freedesktop .desktop files with their MIME types and the user's
// mimeapps.list choices, read through GIO's application registry), and launching one of them
// with the file. The application is started directly, with the file as one argument of its
// command line: no shell reads the name.
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"

namespace platform::system {

struct DesktopApplication {
    std::string identifier;  // the desktop file's id, e.g. "org.videolan.VLC.desktop"
    std::string name;        // the name to show
};

// The MIME type of the file on disk (by its name and, where that is not enough, its content);
// nullopt when the file cannot be read.
std::optional<std::string> contentTypeOfFile(const std::string& path);

// The applications that take the file, the user's default first; empty when the file cannot be
// read or nothing takes its type.
std::vector<DesktopApplication> applicationsForFile(const std::string& path);

// Starts the application with the file. Fails when the application is unknown or cannot start.
std::optional<Error> openFileWithApplication(const std::string& identifier, const std::string& path);

}  // namespace platform::system
