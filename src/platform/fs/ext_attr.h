#pragma once
// Extended attributes of files. Linux keeps user attributes in the "user." namespace; the names
// given here are without that prefix, which is added on every call. The calls follow a final
// symbolic link and behave like the C calls: -1 and errno on failure.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace platform::fs {

// With size 0 answers the value's size without copying it.
ssize_t getExtendedAttribute(const std::string& path, const std::string& name, void* buffer, std::size_t size);
// Creates the attribute or replaces its value.
int setExtendedAttribute(const std::string& path, const std::string& name, const void* value, std::size_t size);
int removeExtendedAttribute(const std::string& path, const std::string& name);

}  // namespace platform::fs
