#pragma once
// MIME types of file-name extensions, from the shared MIME database.

#include <string>
#include <string_view>

namespace platform::fs {

inline constexpr char kDefaultMimeType[] = "application/octet-stream";

// The preferred MIME type of a file-name extension (given without its dot, any case);
// kDefaultMimeType when the database knows none, and for the empty extension.
std::string mimeTypeForExtension(std::string_view extension);

}  // namespace platform::fs
