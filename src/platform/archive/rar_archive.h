#pragma once
// The rar extractor over The Unarchiver's tools: `lsar -j` lists an archive, `unar` extracts it.
// unar writes into a hidden staging folder inside the destination; only when it has extracted
// everything without an error, and the listing agrees with what was extracted, are the files
// moved into place beneath the destination (see ConfinedDestination). A plain RAR 5 archive is
// opened from its own headers; its listing then runs beside unar, which the kernel keeps from
// writing outside the staging folder, and the commit waits for it. Entries whose names would
// climb out are extracted one by one through unar's standard output under their confined names,
// and link entries are made here, only when they stay inside. RAR 4 archives with encrypted
// headers cannot be read by these tools: opening one gives an error.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/archive/rar_entry.h"
#include "platform/core/error.h"

namespace platform::archive {

class RarArchive {
public:
    // Opens and lists the archive; nullptr with an error when it cannot be read. A stop requested
    // through `stop` ends the listing within a tenth of a second (its tool is killed), with
    // nullptr and a kArchiveErrorCancelled error.
    static std::shared_ptr<RarArchive> archiveAtPath(const std::string& path, Error* error, std::stop_token stop = {});

    const std::string& path() const { return path_; }
    // Whether the file data or the headers are encrypted.
    bool isPasswordProtected() const { return headersEncrypted_ || anyEncrypted_; }
    void setPassword(std::optional<std::string> password) { password_ = std::move(password); }
    const std::optional<std::string>& password() const { return password_; }
    // The entries as listed at open (empty while the headers are encrypted); after an
    // extraction, as the tools listed them.
    const std::vector<RarEntry>& entries() const { return entries_; }

    // Extracts every entry into the folder, replacing files of the same names when overwrite is
    // set, on the calling thread. Reports into the calling thread's current progress (a child
    // progress counting the bytes of the files). False with an error on failure; then nothing
    // in the destination has changed. A stop requested through `stop` ends it within a tenth of a
    // second, with a kArchiveErrorCancelled error and nothing changed.
    bool extractFilesTo(const std::string& destination, bool overwrite, Error* error, std::stop_token stop = {});

private:
    explicit RarArchive(std::string path) : path_(std::move(path)) {}
    bool list(const std::optional<std::string>& password, Error* error, int* exitCode, std::stop_token stop = {});

    std::string path_;
    std::optional<std::string> password_;
    std::vector<RarEntry> entries_;
    bool headersEncrypted_ = false;
    bool anyEncrypted_ = false;
    bool listedByTools_ = true;  // false while the entries are those read from the headers
};

}  // namespace platform::archive
