/*
 * Finds the folder where the application keeps its data, reading it from the environment, and
 * holds the fixed bundle identifier.
 */
#include "platform/core/home.h"

#include <cstdlib>

#include "platform/core/path.h"

namespace platform {

std::string homeDirectory() {
    if (const char* h = std::getenv("PELLAMO_HOME"); h && *h) return h;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return path::appendingPathComponent(x, "pellamo");
    const char* home = std::getenv("HOME");
    // With HOME unset or empty, this falls back to /tmp/.local/share/pellamo.
    return path::appendingPathComponent(path::appendingPathComponent(home && *home ? home : "/tmp", ".local/share"),
                                        "pellamo");
}

const std::string& bundleIdentifier() {
    static const std::string id = "com.Pellamo.Pellamo";
    return id;
}

}  // namespace platform
