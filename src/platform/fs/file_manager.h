#pragma once
// The file manager: existence tests, item and file-system attributes, listing, and the
// operations that create, remove, copy and move entries. Failures are POSIX errors.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"

namespace platform {

enum class FileType { regular, directory, symbolicLink, other };

struct FileAttributes {
    FileType type = FileType::other;
    std::int64_t size = 0;  // bytes of content (for a symbolic link: the link itself)
    // The birth time where the file system records it, else the last modification time;
    // creationDateIsBirthTime says which one it is.
    std::chrono::system_clock::time_point creationDate;
    bool creationDateIsBirthTime = false;
    std::chrono::system_clock::time_point modificationDate;
};

struct FileSystemAttributes {
    std::uint64_t size = 0;      // bytes
    std::uint64_t freeSize = 0;  // bytes available to an unprivileged user
};

class FileManager {
public:
    static FileManager& defaultManager();

    // True when anything exists at the path (a final symbolic link is followed).
    bool fileExistsAtPath(const std::string& path) const;
    // As above; isDirectory tells whether that thing is a folder.
    bool fileExistsAtPath(const std::string& path, bool& isDirectory) const;

    // Attributes of the item itself; a final symbolic link is not followed.
    std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path, Error* error = nullptr) const;
    std::optional<FileSystemAttributes> attributesOfFileSystemForPath(const std::string& path,
                                                                      Error* error = nullptr) const;
    // The space on disk that the regular files anywhere below the folder occupy (allocated blocks,
    // each hard-linked file counted once; symbolic links are not followed).
    std::optional<std::uint64_t> allocatedSizeOfDirectoryAtPath(const std::string& path, Error* error = nullptr) const;

    // Entry names of a folder, without "." and "..", in the order the file system gives them.
    std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path,
                                                                      Error* error = nullptr) const;

    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error = nullptr) const;
    // Removes a file, or a folder with everything below it.
    bool removeItemAtPath(const std::string& path, Error* error = nullptr) const;
    // Copy and move fail with EEXIST when something already exists at the destination.
    bool copyItemAtPath(const std::string& source, const std::string& destination, Error* error = nullptr) const;
    bool moveItemAtPath(const std::string& source, const std::string& destination, Error* error = nullptr) const;
};

}  // namespace platform
