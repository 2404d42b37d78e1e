#pragma once
// The names a user types for a new folder or a renamed entry.

#include <string>

namespace browser {

// True when the name, joined to a folder, names something other than an entry of that folder:
// the folder itself or its parent ("." or ".."), a place further down or up (a "/" in it), or
// a shorter name than the one typed (a NUL in it). The empty name is left to the callers, which
// find that it names the folder itself.
bool namesAnotherPlace(const std::string& name);

}  // namespace browser
