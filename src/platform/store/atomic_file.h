#pragma once
#include <string>
#include <string_view>

namespace platform {

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`: readers see the old or the new content, never a mix. With durable,
// the data and the rename are forced to the disk. Creates missing folders.
bool writeFileAtomically(const std::string& path, std::string_view bytes, bool durable);

}  // namespace platform
