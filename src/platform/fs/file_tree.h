#pragma once
// Copy, move and removal of whole entries: a file, a symbolic link (as a link, never what it
// points to), or a folder with everything below it. Every part of the program that copies, moves
// or removes a tree does it here (or, beneath a folder it holds open, with removeTreeAt of
// beneath.h, the one remover, which removeTree uses too).
//
// Copy and move never replace anything: when something exists at the destination, or appears
// there while the work runs, they fail with EEXIST and leave it alone. A copy is built under a
// hidden temporary name next to the destination (see temporaries.h) and takes the
// destination's name with a no-replace rename only once it is complete, so a failed or cancelled
// copy leaves nothing behind and never removes anything it did not make. File contents are shared
// with the source where the file system can (a reflink), else copied in the kernel, else through
// a buffer; permissions, times and the user's extended attributes (the watched flag, the playback
// position) go with them.
//
// Long work reads the stop token between files and between blocks of a large file; a stopped
// copy or move fails with ECANCELED. Safe to call from any thread.

#include <stop_token>
#include <string>

#include "platform/core/error.h"

namespace platform::fs {

struct TreeOptions {
    std::stop_token stop;
    // Each copied file reaches the disk before the copy takes its name.
    bool flush = false;
};

bool copyTree(const std::string& source, const std::string& destination, Error* error = nullptr,
              const TreeOptions& options = {});
// The domain of a move to another file system that copied the entry whole but could not remove
// the original afterwards (or not all of it): the entry is then in both places. The code is the
// removal's error number; the description says that the entry was copied.
inline constexpr char kMoveErrorDomain[] = "PellamoMoveErrorDomain";

// A rename where it can be one; to another file system, a copy and then the removal of the source
// (which stays whole when the copy fails; a failed removal is a kMoveErrorDomain error).
bool moveTree(const std::string& source, const std::string& destination, Error* error = nullptr,
              const TreeOptions& options = {});
// Removes a file or a link (never what it points to), or a folder with everything below it,
// without following any link inside (removeTreeAt). Stops at the first entry that cannot be
// removed and reports it; what was removed before it stays removed.
bool removeTree(const std::string& path, Error* error = nullptr, const TreeOptions& options = {});

}  // namespace platform::fs
