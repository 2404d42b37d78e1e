#pragma once
// Copy, move and remove of whole entries of the Documents tree (a file, a link, or a folder with
// everything below it), for the file browser's edits and the folder picker.
//
// Copy and move never replace anything: when something exists at the destination, or appears
// there while the work runs, they fail with EEXIST and leave it alone. A copy is built under a
// hidden temporary name next to the destination and takes the destination's name only once it is
// complete, so a failed copy leaves nothing behind and never removes anything it did not make.
// File contents are copied by the kernel (a reflink where the file system shares blocks, else an
// in-kernel copy); permissions, times and the user's extended attributes go with them.
//
// Safe to call from any thread.

#include <string>

#include "platform/core/error.h"

namespace browser {

bool copyItemNoReplace(const std::string& source, const std::string& destination, platform::Error* error = nullptr);
// A rename where it can be one; to another file system, a copy and then the removal of the source.
bool moveItemNoReplace(const std::string& source, const std::string& destination, platform::Error* error = nullptr);
// Removes a file or a link (never what it points to), or a folder with everything below it.
// Stops at the first entry that cannot be removed and reports it; what was removed before it
// stays removed.
bool removeItemTree(const std::string& path, platform::Error* error = nullptr);

}  // namespace browser
