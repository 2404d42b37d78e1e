#pragma once
// Office and iWork documents (and rtf) turned into PDF for the preview by LibreOffice in headless
// mode: a private profile with macros switched off, one conversion at a time, a time limit, a
// cancel flag that ends a conversion nobody waits for any more (its LibreOffice and its files
// gone), and the result kept in the user's cache folder under a key made of the path, size and time of the
// document, so that a second look costs nothing.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace platform::ui {

class DocumentConverter {
public:
    // $XDG_CACHE_HOME/pellamo/preview (~/.cache/pellamo/preview when unset).
    static std::string cacheFolder();
    // Where the PDF of this document is (or would be) cached; nullopt when the file is gone.
    static std::optional<std::string> cachePathFor(const std::string& documentPath);
    // The cached PDF when it is there.
    static std::optional<std::string> cachedPdfFor(const std::string& documentPath);
    // Converts on the calling thread (a worker: it takes seconds). nullopt with a reason when
    // LibreOffice is missing, fails, or runs past the limit (then it is killed). Setting
    // `cancelled` stops it within a moment, whether it waits for its turn or runs: LibreOffice
    // is ended and its files are removed.
    static std::optional<std::string> convertToPdf(const std::string& documentPath, std::chrono::seconds limit,
                                                   std::string* reason, const std::atomic<bool>* cancelled = nullptr);
    static constexpr std::chrono::seconds kDefaultLimit{90};
};

}  // namespace platform::ui
