#pragma once
// The folder picker's work: the check that refuses to copy or move an entry into itself, and the
// copy or move of the entries into the chosen folder under names that are free there.
//
// Plain paths and names only, so that the work can run away from the main thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/fs/file_tree.h"

namespace browser {

// One entry handed to the picker.
struct TransferEntry {
    std::string path;  // the full path
    std::string name;  // its name, the last component of the path
};

// True when the destination folder is the entry itself or lies anywhere below it. The walk goes
// up from the destination (through the folders that really hold it, links resolved), one folder
// at a time, and compares device and file number with the entry's; it ends without a match at the
// home folder or at "/". Attributes that cannot be read are logged and count as no match.
bool destinationLiesInsideEntry(const std::string& entryPath, const std::string& destination,
                                const std::string& homeFolder);

// Copies (or moves) every entry into the destination folder, in order: under its own name, or,
// when that is taken, under the first free counted name; never over anything. A move drops the
// entry's thumbnail from the image cache. Every failure is logged and the next entry is still
// handled; the answer is the last failure, if any. A stop ends the work at its next step.
std::optional<platform::Error> transferEntries(const std::vector<TransferEntry>& entries,
                                               const std::string& destination, bool copying,
                                               const platform::fs::TreeOptions& options = {});

}  // namespace browser
