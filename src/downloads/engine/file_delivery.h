#pragma once
// Moving a finished download out of the session's temporary place into its
// folder without ever replacing a file that is already there.
#include <optional>
#include <string>

#include "platform/core/error.h"

namespace engine {

// True when a file or a folder exists at the path.
bool pathExists(const std::string& path);

// The name a finished file may take inside its folder: one path component,
// never "." or "..", so that a name can never lead out of the folder.
std::string safeFileName(const std::string& fileName);

struct Delivery {
    std::string fileName;                  // the name the file got (or would have got)
    std::optional<platform::Error> error;  // set when the file could not be moved
};

// Moves `source` into `folder` as `fileName`, shortened to fit the folder's
// file system (the extension kept); when that name is taken (also
// when it is taken between the test and the move) the first collision-free
// name of the folder is used instead. The file is never copied over another.
Delivery deliverFile(const std::string& source, const std::string& folder, const std::string& fileName);

}  // namespace engine
