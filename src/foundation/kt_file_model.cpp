/*
 * Describes one file, given its folder and name, for the file browser: its type key, label, icon,
 * size, creation date, duration, subtitle, detail line and watched flag. The type key comes from
 * matching the file's MIME type against an ordered substring table, and the label and icon come
 * from looking that key up in kFileTypeDescriptions. Most values are read once, on first request,
 * and kept in mutable optionals, so a model keeps showing the file as it was then. valueForKey
 * hands the values out by name.
 */
#include "foundation/kt_file_model.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "foundation/constants.h"
#include "foundation/ext_attr_helper.h"
#include "foundation/utility.h"
#include "platform/core/path.h"
#include "platform/core/url.h"
#include "platform/fs/file_manager.h"

namespace {

// MIME-type substrings and the type keys they give, tested in this order; the first hit wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kMimeRules{{
    {"image", kFileTypeImage},
    {"video", kFileTypeVideo},
    {"audio", kFileTypeAudio},
    {"application/pdf", kFileTypePDF},
    {"application/msword", kFileTypeDoc},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", kFileTypeDoc},
    {"application/x-iwork-pages-sffpages", kFileTypeDoc},
    {"application/vnd.ms-powerpoint", kFileTypePresentation},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", kFileTypePresentation},
    {"application/x-iwork-keynote-sffkey", kFileTypePresentation},
    {"application/vnd.ms-excel", kFileTypeExcel},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", kFileTypeExcel},
    {"application/x-iwork-numbers-sffnumbers", kFileTypeExcel},
    {"application/rtf", kFileTypeRTF},
    {"text/html", kFileTypeHTML},
    {"text/csv", kFileTypeCSV},
    {"text", kFileTypeText},
    {"application/zip", kFileTypeZip},
    {"application/x-rar-compressed", kFileTypeRar},
}};

// Linear search of the 14-entry table; kFileTypeUnknown is not in it, so that key, like any other
// unlisted one, gives null and callers fall back to kFileTypeLabelUnknown or kIconFile.
const FileTypeDescription* describe(std::string_view key) {
    const auto it = std::find_if(kFileTypeDescriptions.begin(), kFileTypeDescriptions.end(),
                                 [&](const FileTypeDescription& d) { return d.key == key; });
    return it == kFileTypeDescriptions.end() ? nullptr : &*it;
}

std::string capitalized(std::string word) {
    // Only a leading ASCII lowercase letter changes: "video" becomes "Video"; an empty word or one
    // starting with any other byte comes back unchanged.
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

constexpr platform::ui::Rgba kDarkGray{85, 85, 85, 255};
constexpr double kDetailsPointSize = 13.0;

}  // namespace

KTFileModel::KTFileModel(std::string filePath, std::string fileName)
    : filePath_(std::move(filePath)), fileName_(std::move(fileName)) {}

std::string KTFileModel::filePathWithFileName() const {
    return platform::path::appendingPathComponent(filePath_, fileName_);
}

std::string KTFileModel::fileType() const {
    const auto mimeType = Utility::mimeTypeForFileAtCustomPath(filePathWithFileName());
    // A folder counts as a folder whatever MIME type was found for its path.
    if (isDirectory()) return kFileTypeFolder;
    if (!mimeType) return kFileTypeUnknown;
    // The first rule whose text occurs anywhere in the MIME type wins, so order matters:
    // "text/csv" gives csv because its rule comes before the bare "text" one, and "video/mp4"
    // gives video.
    for (const auto& [fragment, key] : kMimeRules)
        if (mimeType->find(fragment) != std::string::npos) return std::string(key);
    return kFileTypeUnknown;
}

std::string KTFileModel::fileTypeString() const {
    const auto* description = describe(fileType());
    return std::string(description ? description->label : kFileTypeLabelUnknown);
}

// Not cached itself, but both parts are; two spaces separate the date from the size.
std::string KTFileModel::fileDetailedText() const { return fileCreationDate() + "  " + fileSize(); }

bool KTFileModel::isWatched() const { return isWatchedString() == "true"; }

bool KTFileModel::isDirectory() const {
    if (!isDirectory_) {
        bool directory = false;
        // A path that does not exist is not a directory; the answer is cached, so later changes on
        // disk are not seen.
        isDirectory_ =
            platform::FileManager::defaultManager().fileExistsAtPath(filePathWithFileName(), directory) && directory;
    }
    return *isDirectory_;
}

const std::string& KTFileModel::fileIconImage() const {
    if (!fileIconImage_) {
        const auto* description = describe(fileType());
        fileIconImage_ = std::string(description ? description->icon : kIconFile);
    }
    return *fileIconImage_;
}

const std::string& KTFileModel::fileDuration() const {
    if (!fileDuration_) fileDuration_ = Utility::getFileDurationAtCustomPath(filePathWithFileName());
    return *fileDuration_;
}

const std::string& KTFileModel::fileSize() const {
    if (!fileSize_) {
        const std::string path = filePathWithFileName();
        fileSize_ =
            isDirectory() ? Utility::folderAllocatedSizeAtCustomPath(path) : Utility::getFileSizeAtCustomPath(path);
    }
    return *fileSize_;
}

const std::string& KTFileModel::fileCreationDate() const {
    if (!fileCreationDate_) fileCreationDate_ = Utility::getFileCreationDateAtCustomPath(filePathWithFileName());
    return *fileCreationDate_;
}

const std::string& KTFileModel::fileSubtitle() const {
    if (!fileSubtitle_) {
        const std::string key = fileType();
        // A video's subtitle shows the capitalized key and its duration; every other type shows
        // its table label instead.
        fileSubtitle_ = key == kFileTypeVideo ? "النوع: " + capitalized(key) + "  المدة: " + fileDuration()
                                              : "النوع: " + fileTypeString();
    }
    return *fileSubtitle_;
}

const platform::ui::AttributedString& KTFileModel::fileDetailedAttrText() const {
    if (fileDetailedAttrText_) return *fileDetailedAttrText_;
    using namespace platform::ui;
    const std::string text = fileDetailedText();

    // Style of every byte: none, the date's or the size's; the size is applied last, so it wins
    // where the two would overlap. Empty parts get no span.
    enum Style : char { none, date, size };
    std::vector<Style> styles(text.size(), none);
    auto mark = [&](const std::string& part, Style style) {
        if (part.empty()) return;
        const auto at = text.find(part);
        // Only the first occurrence is marked: with a 10-byte date and a size of "4 MB", the
        // 16-byte text is marked as date for bytes 0 to 9, none for the two spaces and size for
        // bytes 12 to 15.
        if (at != std::string::npos) std::fill_n(styles.begin() + at, part.size(), style);
    };
    mark(fileCreationDate(), date);
    mark(fileSize(), size);

    AttributedString styled;
    // Each pass takes the longest run of one style from start, so that example yields three spans:
    // the date left-aligned in the system font, the plain spaces, and the size right-aligned in
    // bold, both styled parts dark gray at 13 points.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        while (end < text.size() && styles[end] == styles[start]) ++end;
        TextSpan span{text.substr(start, end - start)};
        if (styles[start] != none) {
            span.alignment = styles[start] == date ? TextAlignment::left : TextAlignment::right;
            span.colour = kDarkGray;
            span.font = styles[start] == date ? FontKind::system : FontKind::boldSystem;
            span.pointSize = kDetailsPointSize;
        }
        styled.append(std::move(span));
        start = end;
    }
    fileDetailedAttrText_ = std::move(styled);
    return *fileDetailedAttrText_;
}

const std::string& KTFileModel::isWatchedString() const {
    if (!isWatchedString_)
        isWatchedString_ =
            ExtAttrHelper::shared().isVideoWatchedWithUrl(platform::URL::fileURLWithPath(filePathWithFileName()));
    return *isWatchedString_;
}

// Each answer is a copy of the value, and an unknown key gives nothing rather than an empty
// string.
std::optional<std::string> KTFileModel::valueForKey(const std::string& key) const {
    if (key == "fileName") return fileName();
    if (key == "fileSize") return fileSize();
    if (key == "fileType") return fileType();
    if (key == "filePath") return filePath();
    if (key == "filePathWithFileName") return filePathWithFileName();
    if (key == "fileTypeString") return fileTypeString();
    if (key == "fileDuration") return fileDuration();
    if (key == "fileIconImage") return fileIconImage();
    if (key == "fileCreationDate") return fileCreationDate();
    if (key == "fileSubtitle") return fileSubtitle();
    if (key == "fileDetailedText") return fileDetailedText();
    if (key == "isWatchedString") return isWatchedString();
    return std::nullopt;
}
