#pragma once
// A destination folder that an archive is extracted into, entry by entry, without ever
// writing, linking or following a link outside it. Each entry's bytes first go to a hidden
// temporary file beside its final place; only when every entry of the archive has been
// written and checked does commit() give them their final names (replacing files of the same
// names when asked to). abort(), or destruction without commit, removes every temporary file
// and every folder it created, so a failure never leaves a truncated or garbage file under an
// entry's name and never replaces an existing file.
//
// Folders are walked one component at a time with O_NOFOLLOW, so a symbolic link in the
// destination (or one that an earlier entry would have made) is never entered.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace platform::archive {

// The error domain of the extractors.
inline constexpr char kArchiveErrorDomain[] = "PellamoArchiveErrorDomain";
enum ArchiveErrorCode {
    kArchiveErrorOpen = 1,          // the archive cannot be opened or read
    kArchiveErrorPassword = 2,      // no password, or a wrong one
    kArchiveErrorDamaged = 3,       // a checksum or the data of an entry is wrong
    kArchiveErrorWrite = 4,         // the destination cannot take the entry
    kArchiveErrorUnsupported = 5,   // a method or format these tools cannot read
};
Error archiveError(int code, std::string description);

// The entry's name as a relative path beneath the destination: backslashes count as
// separators, NUL bytes, a leading "/" or drive letter are dropped, and "." and ".." components
// are dropped, so the entry can never climb out. nullopt when nothing is left.
std::optional<std::string> confinedRelativePath(std::string_view entryName);

// Whether a symbolic link stored at `linkPath` (relative, as above) with this target stays
// inside the destination: the target is relative, its ".." components all come first, and
// there are no more of them than the link's folder is deep. With folders entered only through
// real folders, such a link and every chain of such links resolve inside the destination. A
// target holding a NUL is refused: the link would be made from the text cut there.
bool isConfinedLinkTarget(std::string_view linkPath, std::string_view target);

class ConfinedDestination {
public:
    // Opens the destination folder, which must exist. On failure isOpen() is false and
    // openError() says why.
    ConfinedDestination(const std::string& destination, bool overwrite);
    ~ConfinedDestination();
    ConfinedDestination(const ConfinedDestination&) = delete;
    ConfinedDestination& operator=(const ConfinedDestination&) = delete;

    bool isOpen() const { return rootFd_ >= 0; }
    const Error& openError() const { return openError_; }
    int rootFd() const { return rootFd_; }

    // A folder entry (relative path from confinedRelativePath).
    bool makeDirectory(const std::string& relPath, Error* error);

    // One file entry being written: its temporary file is open for writing.
    class FileWriter {
    public:
        // Writes the bytes; runs of zeros in whole 64 KiB blocks become holes.
        bool write(const void* data, std::size_t size, Error* error);
        // Ends the file at its full length (holes at the end included); the entry is then
        // pending until commit.
        bool finish(Error* error);
        std::uint64_t written() const { return offset_; }

    private:
        friend class ConfinedDestination;
        ConfinedDestination* owner_ = nullptr;
        std::size_t pending_ = 0;  // index into owner_->pending_
        int fd_ = -1;
        std::uint64_t offset_ = 0;
        bool seekedPastEnd_ = false;
    };
    // Starts a file entry; nullptr on failure (a parent that is a link or a file, no space).
    FileWriter* beginFile(const std::string& relPath, unsigned mode, Error* error);
    // Drops a file entry whose data turned out bad; its temporary file is removed at once.
    void discardFile(FileWriter* writer);

    // Takes a finished file from another folder beneath the destination (a staging folder of
    // an external extractor) as the entry relPath; it is renamed into place at commit.
    bool adoptFile(int fromDirFd, const std::string& fromName, const std::string& relPath, Error* error);

    // A symbolic-link entry; refused (with an error) unless isConfinedLinkTarget holds.
    bool makeSymbolicLink(const std::string& relPath, const std::string& target, Error* error);

    // Gives every pending entry its final name. An entry whose name is taken by a folder, or
    // by anything when overwrite is off (then the entry is skipped), is not placed; a folder
    // in the way fails the commit before anything is renamed.
    bool commit(Error* error);
    // Removes every temporary file and every folder this extraction made.
    void abort();

private:
    struct Pending {
        int fromDirFd = -1;        // folder holding the temporary or adopted file
        std::string fromName;
        int dirFd = -1;            // the entry's final folder
        std::string name;          // the entry's final name
        bool ownsTemporary = false;  // a temporary file or link of ours (not adopted)
        bool finished = false;
        bool dropped = false;
    };
    // The folder of relPath's parent, opened (and created, when create is set) beneath the
    // root without following links; -1 with an error on failure. Cached per folder.
    int openParent(const std::string& relPath, bool create, std::string* leaf, Error* error);
    int openDir(const std::string& relDir, bool create, Error* error);
    std::string temporaryName();
    void removeTemporary(Pending& p);

    int rootFd_ = -1;
    Error openError_;
    bool overwrite_ = true;
    bool committed_ = false;
    std::map<std::string, int> dirs_;            // relative folder -> fd
    std::vector<std::string> createdDirs_;       // in creation order
    std::vector<Pending> pending_;
    std::vector<std::unique_ptr<FileWriter>> writers_;
    std::uint64_t tempCounter_ = 0;
};

}  // namespace platform::archive
