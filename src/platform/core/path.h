#pragma once
// Path rules on plain UTF-8 texts, as the file layer uses them: components are
// separated by "/", trailing separators are ignored, and an extension is the
// text after the last dot of the last component.
#include <string>
#include <string_view>

namespace platform::path {

std::string lastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);
std::string deletingPathExtension(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
// base + "/" + component with exactly one separator between them.
std::string appendingPathComponent(std::string_view base, std::string_view component);
// Resolves "." and ".." components textually and removes doubled separators.
std::string standardizing(std::string_view path);

}  // namespace platform::path
