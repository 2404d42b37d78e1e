/*
 * Pure text operations on slash-separated paths. Each function trims trailing separators first, so
 * "/a/b/" and "/a/b" behave alike, and none of them touches the file system.
 */
#include "platform/core/path.h"

#include <vector>

namespace platform::path {
namespace {

// The path without trailing separators ("/" itself stays "/").
std::string_view trimTrailing(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
    path = trimTrailing(path);
    if (path == "/") return "/";
    // "/a/b/" gives "b", a text without slashes is returned whole, and the root stays "/".
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "a.tar.gz" gives "gz"; a name that ends in a dot or has no dot has no extension.
std::string pathExtension(std::string_view path) {
    const std::string name = lastPathComponent(path);
    auto dot = name.rfind('.');
    // A leading dot (".hidden") is part of the name, not an extension separator.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
    path = trimTrailing(path);
    const std::string ext = pathExtension(path);
    if (ext.empty()) return std::string(path);
    // Cuts the extension and its dot: "/x/a.txt/" becomes "/x/a".
    return std::string(path.substr(0, path.size() - ext.size() - 1));
}

std::string deletingLastPathComponent(std::string_view path) {
    path = trimTrailing(path);
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    // Trimming again turns "a//b" into "a". Above, "/a" already gave "/" and "a" gave "".
    return std::string(trimTrailing(path.substr(0, slash)));
}

// Leading and trailing separators of the component are dropped: "/a/" with "/b/" gives "/a/b", and
// an empty base gives the component alone.
std::string appendingPathComponent(std::string_view base, std::string_view component) {
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    component = component.empty() ? component : trimTrailing(component);
    std::string out(base);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (component.empty()) return out;
    if (out.empty()) return std::string(component);
    if (out.back() != '/') out.push_back('/');
    out.append(component);
    return out;
}

std::string standardizing(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    // Using <= lets the text after the last slash form a final part; an empty path yields one
    // empty part.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
            // skip
        } else if (part == "..") {
            // Examples: "/../a" gives "/a", "a/../.." gives "..", and "../a/.." gives "..".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);  // an absolute path stops at the root
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out.push_back('/');
        out.append(parts[k]);
    }
    // "" and "a/.." give ".", while "/.." gives "/".
    if (out.empty()) return absolute ? "/" : ".";
    return out;
}

}  // namespace platform::path
