#pragma once
// A destination folder that an archive is extracted into, entry by entry, without ever
// writing, linking or following a link outside it. Each entry's bytes first go to a hidden
// temporary file beside its final place; only when every entry of the archive has been
// written and checked does commit() give them their final names (replacing files of the same
// names when asked to). abort(), or destruction without commit, removes every temporary file
// and every folder it created, so a failure never leaves a truncated or garbage file under an
// entry's name and never replaces an existing file.
//
// Folders are reached beneath the destination without following links (openat2 with
// RESOLVE_BENEATH, or a walk with O_NOFOLLOW), so a symbolic link in the destination (or one
// that an earlier entry would have made) is never entered; only a few folders are held open at
// a time, so a tree of any size or depth extracts within a small descriptor limit. Temporary
// names are those of platform/fs/temporaries.h, so that an extraction cut short by a kill
// leaves nothing that is not swept later.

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
    kArchiveErrorOpen = 1,         // the archive cannot be opened or read
    kArchiveErrorPassword = 2,     // no password, or a wrong one
    kArchiveErrorDamaged = 3,      // a checksum or the data of an entry is wrong
    kArchiveErrorWrite = 4,        // the destination cannot take the entry
    kArchiveErrorUnsupported = 5,  // a method or format these tools cannot read
    kArchiveErrorCancelled = 6,    // the extraction was stopped before its end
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

// A name shortened to at most `limit` bytes, as every name made for the Documents tree is: the
// part before the extension loses its last characters (never part of a UTF-8 character) and the
// extension stays; a name whose extension leaves no room is cut as a whole.
std::string fittingName(const std::string& name, std::size_t limit);

// How a name appears in a message: its last component, a long one cut in its middle, set apart
// (Unicode first-strong isolate) so that a right-to-left name does not reorder the sentence.
std::string shownName(std::string_view relPath);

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
    // The longest name, in bytes, that the destination's file system takes. Every entry's path
    // is cut to it component by component (fittingName).
    std::size_t nameLimit() const { return nameLimit_; }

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

    // Takes every regular file and folder beneath the folder `fromRelDir` (relative to the
    // destination, such as an external extractor's staging folder) as entries at the same
    // relative paths; the files are renamed into place at commit. Links and special files are
    // left behind.
    bool adoptTree(const std::string& fromRelDir, Error* error);

    // A symbolic-link entry; refused (with an error) unless isConfinedLinkTarget holds.
    bool makeSymbolicLink(const std::string& relPath, const std::string& target, Error* error);

    // Gives every pending entry its final name, all of them or none: an entry whose name is
    // taken by a folder fails the commit before anything is renamed; when a rename fails,
    // the entries already renamed are taken back and the files they replaced restored. A name
    // taken by anything else is replaced when overwrite is on, else the entry is skipped.
    bool commit(Error* error);
    // Removes every temporary file and every folder this extraction made.
    void abort();

private:
    struct Pending {
        std::string fromDir;  // relative folder holding the temporary or adopted file
        std::string fromName;
        std::string dir;       // the entry's final folder (relative)
        std::string name;      // the entry's final name
        std::string asideDir;  // where the entry it replaced waits until the commit ends
        std::string asideName;
        bool ownsTemporary = false;  // a temporary file or link of ours (not adopted)
        bool finished = false;
        bool dropped = false;
        bool placed = false;
    };
    struct Folder {
        int fd = -1;
        std::uint64_t lastUse = 0;
    };
    // The folder at relDir (relative), opened beneath the root without following links (and
    // created, with its missing parents, when create is set); -1 with an error on failure. A
    // few folders stay open: a descriptor stays valid through the next call.
    int openDir(const std::string& relDir, bool create, Error* error);
    void forgetDir(const std::string& relDir);
    std::string fitPath(const std::string& relPath) const;
    // Adds a pending entry for relPath (already fitted), its folder made; false with an error.
    bool addPending(const std::string& relPath, Pending& p, Error* error);
    bool place(Pending& p, Error* error);
    void takeBack(Pending& p);
    void removeTemporary(Pending& p);

    int rootFd_ = -1;
    Error openError_;
    bool overwrite_ = true;
    bool committed_ = false;
    std::size_t nameLimit_ = 255;
    std::map<std::string, Folder> dirs_;  // open folders, by relative path
    std::uint64_t useClock_ = 0;
    std::vector<std::string> createdDirs_;  // in creation order
    std::vector<Pending> pending_;
    std::vector<std::unique_ptr<FileWriter>> writers_;
};

}  // namespace platform::archive
