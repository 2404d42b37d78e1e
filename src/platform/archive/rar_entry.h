#pragma once
// One entry of a rar archive, as its headers or the tools list it.

#include <cstdint>
#include <string>

namespace platform::archive {

struct RarEntry {
    long index = 0;
    std::string name;
    std::int64_t size = 0;
    bool isDirectory = false;
    bool isLink = false;
    bool isEncrypted = false;
    std::string linkTarget;
};

}  // namespace platform::archive
