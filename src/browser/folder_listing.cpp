/*
 * list reads a folder's names through the shared file manager, drops the hidden ones and makes one
 * record per name. sort orders those records by one key with a stable, case-folding comparison.
 * The two title helpers only build text.
 */
#include "browser/folder_listing.h"

#include <QString>

#include <algorithm>
#include <utility>

#include "browser/browser_support.h"
#include "platform/core/path.h"
#include "platform/core/url.h"
#include "platform/fs/file_manager.h"
#include "platform/log/log.h"

namespace browser {

namespace {

// Foundation's case-insensitive comparison of two texts: an ordering of the texts folded to one
// case, character by character.
int caseInsensitiveCompare(const std::string& a, const std::string& b) {
    // Negative, zero or positive as a sorts before, with or after b; both texts become Qt strings
    // first.
    return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive);
}

// The entry name as a file URL's last component gives it back: percent escapes decoded.
std::string entryNameFromURL(const std::string& folder, const std::string& name) {
    const auto url = platform::URL::fileURLWithPath(platform::path::appendingPathComponent(folder, name));
    const std::string component = platform::path::lastPathComponent(url.absoluteString());
    // A name that does not decode falls back to the name as listed.
    return platform::percentDecode(component).value_or(name);
}

}  // namespace

KTFileModels FolderListing::list(const std::string& folder) {
    KTFileModels records;
    platform::Error error;
    auto names = platform::FileManager::defaultManager().contentsOfDirectoryAtPath(folder, &error);
    if (!names) {
        platform::log::nslog("Error while getting content of current directory: " + describeError(error));
        return records;
    }
    for (const auto& name : *names) {
        // Skipping names that start with a dot also hides copies still under construction.
        if (name.empty() || name.front() == '.') continue;  // hidden entries
        records.push_back(std::make_shared<KTFileModel>(folder, entryNameFromURL(folder, name)));
    }
    return records;
}

void FolderListing::sort(KTFileModels& records, const std::string& key) {
    std::vector<std::pair<std::string, KTFileModelPtr>> keyed;
    keyed.reserve(records.size());
    // A record with no value for the key sorts as the empty text, ahead of every other text.
    for (auto& r : records) keyed.emplace_back(r->valueForKey(key).value_or(""), r);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return caseInsensitiveCompare(a.first, b.first) < 0; });
    for (std::size_t i = 0; i < keyed.size(); ++i) records[i] = std::move(keyed[i].second);
}

std::string FolderListing::title(const std::string& folder) {
    std::string name = platform::path::lastPathComponent(folder);
    static const std::string documents = "Documents";
    // The search resumes after each inserted title, so for example "My Documents" becomes "My "
    // followed by the root title, and each further occurrence is replaced in turn.
    for (std::size_t at = name.find(documents); at != std::string::npos; at = name.find(documents, at)) {
        name.replace(at, documents.size(), kRootTitle);
        at += std::string(kRootTitle).size();
    }
    return name;
}

std::string FolderListing::editModeTitle(std::size_t selected) {
    // Zero selected rows gives the call to select instead of a count.
    if (selected >= 1) return std::to_string(selected) + " ملف تم تأشيرة ";
    return "قم بتأشير الملفات";
}

}  // namespace browser
