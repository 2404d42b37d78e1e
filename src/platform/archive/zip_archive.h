#pragma once
// The zip extractor over libzip: the password-protected test, and extraction into a folder,
// plain or with options (overwrite, password), with progress (entry number, total) and
// completion (success, error) delivered on the main thread. Traditional (ZipCrypto) and AES
// encryption are read; every entry's CRC is checked, and the archive lands all at once or not
// at all (see ConfinedDestination).

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/core/error.h"

namespace platform::dispatch {
class Worker;
}

namespace platform::archive {

class ZipArchive {
public:
    // entryNumber counts from 0 for the entry being extracted; (total, total) when all are done.
    using ProgressHandler = std::function<void(long entryNumber, long total)>;
    using CompletionHandler = std::function<void(bool succeeded, std::optional<Error> error)>;

    // Whether any entry of the archive at the path is encrypted; false when it cannot be read.
    static bool isFilePasswordProtectedAtPath(const std::string& path);

    // Extracts as a job of the caller's worker; the handlers run on the main thread, the progress
    // handler coalesced so that the main queue is never flooded, the completion handler last.
    // When the worker is cancelled, joined or destroyed, the extraction stops at its next entry or
    // chunk, leaves the destination as it was, and neither handler runs again. The plain form
    // replaces files of the same names.
    static void unzipFileAtPath(dispatch::Worker& worker, const std::string& path, const std::string& destination,
                                ProgressHandler progress, CompletionHandler completion);
    static void unzipFileAtPath(dispatch::Worker& worker, const std::string& path, const std::string& destination,
                                bool overwrite, std::optional<std::string> password, ProgressHandler progress,
                                CompletionHandler completion);

    // The same work on the calling thread; progress runs on the calling thread too. A stop
    // requested through `stop` ends it with a kArchiveErrorCancelled error and nothing changed.
    static bool unzipFileAtPathSynchronously(const std::string& path, const std::string& destination, bool overwrite,
                                             const std::optional<std::string>& password,
                                             const ProgressHandler& progress, Error* error, std::stop_token stop = {});
};

}  // namespace platform::archive
