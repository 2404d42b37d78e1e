#pragma once
// Names of hidden temporaries: entries a piece of work builds next to where its result will go
// and renames into place once complete. Every one is ".pellamo-<kind>-<pid>-<n>": hidden from the
// listings, and carrying the process that makes it, so that what a process left behind when it
// ended can be told from what a running one is still making.

#include <string>
#include <string_view>

namespace platform::fs {

inline constexpr std::string_view kTemporaryPrefix = ".pellamo-";

// A name no other call of this process answers: ".pellamo-<kind>-<pid>-<n>".
std::string temporaryName(std::string_view kind);

}  // namespace platform::fs
