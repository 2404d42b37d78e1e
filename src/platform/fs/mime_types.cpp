#include "platform/fs/mime_types.h"

#include <QMimeDatabase>
#include <QString>

#include <mutex>
#include <unordered_map>

namespace platform::fs {
namespace {

// Where the shared database's preferred name differs from the name the file record's rules and
// the rest of the application expect for a document of that kind, the expected name wins (for the
// iWork and rar types it is one of the database's own aliases).
const std::unordered_map<std::string, std::string>& overrides() {
    static const std::unordered_map<std::string, std::string> table = {
        {"pages", "application/x-iwork-pages-sffpages"},
        {"key", "application/x-iwork-keynote-sffkey"},
        {"numbers", "application/x-iwork-numbers-sffnumbers"},
        {"rar", "application/x-rar-compressed"},
        // The database calls .ts a Qt Linguist translation; in downloads it is an MPEG transport stream.
        {"ts", "video/mp2t"},
    };
    return table;
}

std::string lookUp(const std::string& lowerExtension) {
    if (auto it = overrides().find(lowerExtension); it != overrides().end()) return it->second;
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + QString::fromStdString(lowerExtension),
                                                    QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return kDefaultMimeType;
    return type.name().toStdString();
}

}  // namespace

std::string mimeTypeForExtension(std::string_view extension) {
    if (extension.empty()) return kDefaultMimeType;
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    // The database is consulted once per extension; a folder listing repeats few of them.
    static std::mutex mutex;
    static std::unordered_map<std::string, std::string> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(lower); it != cache.end()) return it->second;
    return cache.emplace(lower, lookUp(lower)).first->second;
}

}  // namespace platform::fs
