/*
 * Each edit works on disk through the shared file manager or the tree helpers and turns the result
 * into an Outcome: a made flag plus the overlay's text. A name already in use (POSIX EEXIST) maps
 * to a fixed message, and other failures either go to the console only or carry the system's
 * description. Typed names are checked before any file is touched.
 */
#include "browser/file_browser_edits.h"

#include <cerrno>

#include "browser/browser_support.h"
#include "browser/entry_names.h"
#include "foundation/utility.h"
#include "platform/core/path.h"
#include "platform/fs/file_manager.h"
#include "platform/fs/file_tree.h"
#include "platform/log/log.h"
#include "platform/ui/image_cache.h"

namespace browser {

namespace {
// Only a POSIX EEXIST counts, so a taken name reported in another error domain takes the general
// failure path.
bool isFileExists(const platform::Error& error) {
    return error.domain == platform::kPOSIXErrorDomain && error.code == EEXIST;
}
}  // namespace

std::string FileBrowserEdits::deleteActionTitle(std::size_t count) {
    // Zero falls under the singular too: a count of 0 or 1 takes the singular word, 2 and up the
    // plural.
    return "مسح " + std::to_string(count) + " " + (count < 2 ? "ملف" : "ملفات");
}

std::optional<platform::Error> FileBrowserEdits::deleteItems(const std::vector<std::string>& paths,
                                                             std::stop_token stop) {
    for (const std::string& path : paths) {
        // The thumbnail goes before the removal is tried, so the entry that stops the loop has
        // already lost its thumbnail.
        platform::ui::ImageCache::shared().remove(path);
        platform::Error error;
        if (!platform::fs::removeTree(path, &error, {stop})) {
            platform::log::nslog("Error while deleting selected files: " + describeError(error));
            return error;  // the rest stays
        }
    }
    return std::nullopt;
}

FileBrowserEdits::Outcome FileBrowserEdits::createFolder(const std::string& folder, const std::string& name) {
    const std::string path = platform::path::appendingPathComponent(folder, name);
    const auto& fileManager = platform::FileManager::defaultManager();
    platform::Error error;
    // The name check comes first, so such a name is refused even when the place it reaches exists.
    if (namesAnotherPlace(name)) return {false, kInvalidName};
    if (fileManager.fileExistsAtPath(path)) return {false, kFolderNameTaken};
    // The parent exists, so creating only the last folder is the same, and a name taken since the
    // test above is not taken over.
    if (fileManager.createDirectoryAtPath(path, false, &error)) return {true, std::nullopt};
    if (isFileExists(error)) return {false, kFolderNameTaken};
    platform::log::nslog("Error while creating directory: " + describeError(error));
    // Made stays false and no text is set, so the overlay shows nothing for this failure.
    return {};
}

std::string FileBrowserEdits::renameOffer(const KTFileModel& record) {
    const std::string& name = record.fileName();
    return record.isDirectory() ? name : platform::path::deletingPathExtension(name);
}

FileBrowserEdits::Outcome FileBrowserEdits::rename(const std::string& folder, KTFileModel& record,
                                                   const std::string& newName) {
    namespace path = platform::path;
    if (namesAnotherPlace(newName)) return {false, kInvalidName};
    const std::string& currentName = record.fileName();
    const std::string extension = path::pathExtension(currentName);
    const std::string oldPath = path::appendingPathComponent(folder, currentName);
    // For example, the file "clip.old.mkv" renamed to "film" becomes "film.mkv"; a folder, or a
    // file without an extension, takes the new name exactly as typed.
    const std::string newPath = path::appendingPathComponent(
        folder, record.isDirectory() || extension.empty() ? newName : newName + "." + extension);

    platform::Error error;
    if (platform::FileManager::defaultManager().moveItemAtPath(oldPath, newPath, &error)) {
        // The record takes the last component of the path actually used, extension included.
        record.setFileName(path::lastPathComponent(newPath));
        return {true, std::nullopt};
    }
    if (isFileExists(error)) return {false, kFileNameTaken};
    return {false, kRenameFailed + error.description};
}

bool FileBrowserEdits::acceptsTypedName(const std::string& text) { return !Utility::trimWhitespace(text).empty(); }

}  // namespace browser
