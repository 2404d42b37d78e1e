/*
 * Decides how a tap opens a file from the record's type key and the lower-cased extension of its
 * path, and which records the image gallery shows. actionFor tests its rules in a fixed order and
 * returns the first that holds, so a file typed video whose path ends in ".zip" still plays. The
 * constant tables are matched by exact string equality, or by suffix for the gallery.
 */
#include "browser/open_by_type.h"

#include <QString>

#include <algorithm>
#include <array>

#include "foundation/constants.h"
#include "platform/core/path.h"

namespace browser {

namespace {

constexpr std::array<const char*, 13> kDocumentExtensions{"numbers", "pages", "key", "doc",  "docx", "ppt", "pptx",
                                                          "xls",     "xlsx",  "rtf", "html", "csv",  "txt"};
constexpr std::array<const char*, 5> kPreviewTypes{kFileTypePDF, kFileTypeDoc, kFileTypePresentation, kFileTypeExcel,
                                                   kFileTypeText};
constexpr std::array<const char*, 7> kGalleryEndings{".png", ".jpg", ".jpeg", ".tiff", ".tif", ".bmp", ".gif"};

template <std::size_t N>
bool contains(const std::array<const char*, N>& list, const std::string& value) {
    // Compares string content, not pointers: std::string's operator== against each C string.
    return std::any_of(list.begin(), list.end(), [&](const char* item) { return value == item; });
}

bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Lower-cased through QString, so "Report.DOCX" gives "docx" and matches kDocumentExtensions.
std::string lowercaseExtension(const std::string& path) {
    return QString::fromStdString(platform::path::pathExtension(path)).toLower().toStdString();
}

}  // namespace

OpenByType::Action OpenByType::actionFor(const std::string& type, const std::string& path) {
    const std::string extension = lowercaseExtension(path);
    if (type == kFileTypeVideo || type == kFileTypeAudio) return Action::play;
    // Only the extension is lower-cased; the type key must match exactly.
    if (contains(kPreviewTypes, type) || contains(kDocumentExtensions, extension)) return Action::preview;
    if (type == kFileTypeZip || extension == "zip") return Action::extractZip;
    if (type == kFileTypeRar || extension == "rar") return Action::extractRar;
    // Among extensions only "png" reaches the gallery here; belongsToGallery accepts more endings.
    if (type == kFileTypeImage || extension == "png") return Action::gallery;
    return Action::nothing;
}

OpenByType::Action OpenByType::actionFor(const KTFileModel& record) {
    return actionFor(record.fileType(), record.filePathWithFileName());
}

// Compares the raw file name, so "photo.JPG" passes only with the type key "image".
bool OpenByType::belongsToGallery(const KTFileModel& record) {
    if (record.fileType() == kFileTypeImage) return true;
    return std::any_of(kGalleryEndings.begin(), kGalleryEndings.end(),
                       [&](const char* ending) { return endsWith(record.fileName(), ending); });
}

}  // namespace browser
