#pragma once
// Folders reached beneath a folder descriptor without ever following a symbolic link, and trees
// removed the same way, holding a bounded number of descriptors however deep the tree is.

#include <stop_token>
#include <string>
#include <vector>

namespace platform::fs {

struct FolderEntry {
    std::string name;
    bool isFolder = false;  // a real folder, not a link to one
    bool isFile = false;    // a regular file
};
// The entries of the open folder `fd`, without "." and ".."; the descriptor stays open and
// its position is not used. False with errno when the folder cannot be read.
bool listFolder(int fd, std::vector<FolderEntry>& entries);

// Opens the folder at `relative` (components separated by "/", no "." or "..") beneath the
// folder `dirFd`, refusing any symbolic link on the way (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, or a walk one component at a time with O_NOFOLLOW where the kernel or the
// path's length does not allow it). An empty relative path opens `dirFd` again. The descriptor
// is the caller's; -1 with errno on failure (ELOOP or ENOTDIR for a link or a file on the way).
int openFolderBeneath(int dirFd, const std::string& relative);

struct RemovalOptions {
    // Read between entries; a stopped removal ends with ECANCELED.
    std::stop_token stop;
    // The tree is work of this program's own (a temporary it made, see temporaries.h), which it
    // can always remove: a folder in it that its owner cannot read, enter or change (a copied
    // read-only folder) is given those rights on the way down. Never for the user's entries,
    // whose read-only folders stop the removal.
    bool ownWork = false;
};

// Removes the entry `name` of the folder `dirFd`, a folder with everything beneath it, never
// following a link and holding at most three descriptors at a time. 0, or the first error
// number met (the tree is then left partly removed). Every tree of the program is removed here.
int removeTreeAt(int dirFd, const std::string& name, const RemovalOptions& options = {});

}  // namespace platform::fs
