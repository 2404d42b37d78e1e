/*
 * Adds the "user." prefix to each name and hands the call to the matching Linux xattr call on the
 * path. The result and errno are returned unchanged.
 */
#include "platform/fs/ext_attr.h"

#include <sys/xattr.h>

namespace platform::fs {
namespace {
// "tag" becomes "user.tag".
std::string userName(const std::string& name) { return "user." + name; }
}  // namespace

ssize_t getExtendedAttribute(const std::string& path, const std::string& name, void* buffer, std::size_t size) {
    return ::getxattr(path.c_str(), userName(name).c_str(), buffer, size);
}

int setExtendedAttribute(const std::string& path, const std::string& name, const void* value, std::size_t size) {
    return ::setxattr(path.c_str(), userName(name).c_str(), value, size, 0);
}

int removeExtendedAttribute(const std::string& path, const std::string& name) {
    return ::removexattr(path.c_str(), userName(name).c_str());
}

}  // namespace platform::fs
