#pragma once
// Global text constants: the file-type keys with their icon names and type labels, the sort keys,
// the download methods, the name of the download-method notification and the URL scheme.

#include <array>
#include <string_view>

// File-type keys.
inline constexpr char kFileTypeFolder[] = "folder";
inline constexpr char kFileTypeVideo[] = "video";
inline constexpr char kFileTypeAudio[] = "audio";
inline constexpr char kFileTypePDF[] = "pdf";
inline constexpr char kFileTypeDoc[] = "doc";
inline constexpr char kFileTypePresentation[] = "presentation";
inline constexpr char kFileTypeExcel[] = "excel";
inline constexpr char kFileTypeCSV[] = "csv";
inline constexpr char kFileTypeRTF[] = "rtf";
inline constexpr char kFileTypeHTML[] = "html";
inline constexpr char kFileTypeText[] = "text";
inline constexpr char kFileTypeZip[] = "zip";
inline constexpr char kFileTypeRar[] = "rar";
inline constexpr char kFileTypeImage[] = "image";
inline constexpr char kFileTypeUnknown[] = "unknown";

// Icon image names.
inline constexpr char kIconFolder[] = "icon_folder";
inline constexpr char kIconVideo[] = "icon_video";
inline constexpr char kIconAudio[] = "icon_audio";
inline constexpr char kIconPDF[] = "icon_pdf";
inline constexpr char kIconDoc[] = "icon_doc";
inline constexpr char kIconPresentation[] = "icon_ppt";
inline constexpr char kIconExcel[] = "icon_excel";
inline constexpr char kIconCSV[] = "icon_csv";
inline constexpr char kIconRTF[] = "icon_rtf";
inline constexpr char kIconHTML[] = "icon_html";
inline constexpr char kIconText[] = "icon_plain_text";
inline constexpr char kIconZip[] = "icon_zip";
inline constexpr char kIconRar[] = "icon_rar";
inline constexpr char kIconImage[] = "icon_image";
inline constexpr char kIconFile[] = "icon_file";

inline constexpr char kFileTypeLabelUnknown[] = "Unknown";

// Each known type key with its icon name and English type label, in the order in which a key is
// looked up. A key outside the table has kIconFile and kFileTypeLabelUnknown.
struct FileTypeDescription {
    std::string_view key;
    std::string_view icon;
    std::string_view label;
};
inline constexpr std::array<FileTypeDescription, 14> kFileTypeDescriptions{{
    {kFileTypeFolder, kIconFolder, "Folder"},
    {kFileTypeVideo, kIconVideo, "Video"},
    {kFileTypeAudio, kIconAudio, "Audio"},
    {kFileTypePDF, kIconPDF, "PDF"},
    {kFileTypeDoc, kIconDoc, "Document"},
    {kFileTypePresentation, kIconPresentation, "Presentation"},
    {kFileTypeExcel, kIconExcel, "Sheet"},
    {kFileTypeCSV, kIconCSV, "CSV"},
    {kFileTypeRTF, kIconRTF, "RTF"},
    {kFileTypeHTML, kIconHTML, "HTML"},
    {kFileTypeText, kIconText, "Text"},
    {kFileTypeZip, kIconZip, "Zip"},
    {kFileTypeRar, kIconRar, "RAR"},
    {kFileTypeImage, kIconImage, "Image"},
}};

// Sort keys: names of the file record's values that the file browser sorts by.
inline constexpr char kSortKeyFileName[] = "fileName";
inline constexpr char kSortKeyFileSize[] = "fileSize";
inline constexpr char kSortKeyFileType[] = "fileType";

// Download methods.
inline constexpr char kDownloadPreferenceAll[] = "All";
inline constexpr char kDownloadPreferenceOneByOne[] = "1 by 1";

// Posted, without an object, each time the download method is changed in the settings screen.
inline constexpr char kDownloadQueueSettingsChanged[] = "kDownloadQueueSettingsChanged";

// The URL scheme under which other applications hand links over.
inline constexpr char kAppURLScheme[] = "kestrova0";
