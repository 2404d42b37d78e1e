/*
 * Checks KTFileModel, a record of one name inside a folder that derives its type key, icon, label,
 * subtitle, size, date, styled details line and watched flag from the entry on disk. The tests fix
 * which values are computed once and kept and which follow the current name. Icon, subtitle and
 * size stay as first read after a rename, while type, path and a first-read duration use the new
 * name. The watched flag is read from the file's extended attribute at most once and can then be
 * set on the record. Files live in a Documents folder under PELLAMO_HOME that each test creates if
 * it is missing.
 */
#include "foundation/kt_file_model.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/constants.h"
#include "foundation/utility.h"
#include "platform/core/format.h"
#include "platform/media/media_fixtures.h"

namespace {

using platform::ui::AttributedString;
using platform::ui::FontKind;
using platform::ui::Rgba;
using platform::ui::TextAlignment;
using platform::ui::TextSpan;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
namespace fs = std::filesystem;

class KTFileModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::string(std::getenv("PELLAMO_HOME")) + "/Documents";
        fs::create_directories(folder_);
    }
    std::string at(const std::string& name) const { return folder_ + "/" + name; }
    // Writes in binary mode so the byte count, and with it the expected size text, matches the
    // content exactly.
    void write(const std::string& name, const std::string& content = "x") const {
        std::ofstream(at(name), std::ios::binary) << content;
    }
    KTFileModel record(const std::string& name) const { return KTFileModel(folder_, name); }
    std::string folder_;
};

// The type is chosen from the extension alone: "A.PDF" maps like ".pdf", and an unknown extension
// or none at all falls to unknown with the generic file icon.
TEST_F(KTFileModelTest, TypeIconAndLabelForEveryExtensionInUse) {
    struct Case {
        const char* name;
        const char* key;
        const char* icon;
        const char* label;
    } cases[] = {
        {"a.jpg", "image", "icon_image", "Image"},
        {"a.jpeg", "image", "icon_image", "Image"},
        {"a.gif", "image", "icon_image", "Image"},
        {"a.png", "image", "icon_image", "Image"},
        {"a.bmp", "image", "icon_image", "Image"},
        {"a.tif", "image", "icon_image", "Image"},
        {"a.tiff", "image", "icon_image", "Image"},
        {"a.mp4", "video", "icon_video", "Video"},
        {"a.mov", "video", "icon_video", "Video"},
        {"a.m4v", "video", "icon_video", "Video"},
        {"a.mkv", "video", "icon_video", "Video"},
        {"a.ts", "video", "icon_video", "Video"},
        {"a.mp3", "audio", "icon_audio", "Audio"},
        {"a.m4a", "audio", "icon_audio", "Audio"},
        {"a.wav", "audio", "icon_audio", "Audio"},
        {"a.pdf", "pdf", "icon_pdf", "PDF"},
        {"a.doc", "doc", "icon_doc", "Document"},
        {"a.docx", "doc", "icon_doc", "Document"},
        {"a.pages", "doc", "icon_doc", "Document"},
        {"a.ppt", "presentation", "icon_ppt", "Presentation"},
        {"a.pptx", "presentation", "icon_ppt", "Presentation"},
        {"a.key", "presentation", "icon_ppt", "Presentation"},
        {"a.xls", "excel", "icon_excel", "Sheet"},
        {"a.xlsx", "excel", "icon_excel", "Sheet"},
        {"a.numbers", "excel", "icon_excel", "Sheet"},
        {"a.csv", "csv", "icon_csv", "CSV"},
        {"a.rtf", "rtf", "icon_rtf", "RTF"},
        {"a.html", "html", "icon_html", "HTML"},
        {"a.htm", "html", "icon_html", "HTML"},
        {"a.txt", "text", "icon_plain_text", "Text"},
        {"a.css", "text", "icon_plain_text", "Text"},
        {"a.zip", "zip", "icon_zip", "Zip"},
        {"a.rar", "rar", "icon_rar", "RAR"},
        {"A.PDF", "pdf", "icon_pdf", "PDF"},
        {"a.qqqz", "unknown", "icon_file", "Unknown"},
        {"README", "unknown", "icon_file", "Unknown"},
    };
    for (const auto& c : cases) {
        write(c.name);
        const KTFileModel file = record(c.name);
        EXPECT_EQ(file.fileType(), c.key) << c.name;
        EXPECT_EQ(file.fileIconImage(), c.icon) << c.name;
        EXPECT_EQ(file.fileTypeString(), c.label) << c.name;
        EXPECT_FALSE(file.isDirectory()) << c.name;
    }
}

TEST_F(KTFileModelTest, AFolderIsAFolderWhateverItsName) {
    // A directory whose name ends in ".mp4" still reads as a folder, so the directory check wins
    // over the extension. Its subtitle carries no duration.
    fs::create_directory(at("movie.mp4"));
    const KTFileModel folder = record("movie.mp4");
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(folder.fileType(), kFileTypeFolder);
    EXPECT_EQ(folder.fileIconImage(), kIconFolder);
    EXPECT_EQ(folder.fileTypeString(), "Folder");
    EXPECT_EQ(folder.fileSubtitle(), "النوع: Folder");
    EXPECT_EQ(folder.filePathWithFileName(), at("movie.mp4"));
}

TEST_F(KTFileModelTest, AnEntryThatIsGoneReadsNeutral) {
    CaptureStdout();
    const KTFileModel gone = record("gone.mp4");
    // Construction prints nothing, which shows that no value is computed until it is asked for.
    EXPECT_EQ(GetCapturedStdout(), "");  // a new record computes nothing
    EXPECT_FALSE(gone.isDirectory());
    EXPECT_EQ(gone.fileType(), kFileTypeUnknown);
    EXPECT_EQ(gone.fileIconImage(), kIconFile);
    EXPECT_EQ(gone.fileTypeString(), "Unknown");
    EXPECT_EQ(gone.fileCreationDate(), "");
    EXPECT_EQ(gone.fileSize(), "");
    // With both date and size empty, only the two-space separator is left.
    EXPECT_EQ(gone.fileDetailedText(), "  ");
    EXPECT_EQ(gone.fileDetailedAttrText(), AttributedString("  "));
    EXPECT_EQ(gone.isWatchedString(), "false");
    EXPECT_FALSE(gone.isWatched());
}

TEST_F(KTFileModelTest, SubtitlesNameTheTypeAndAVideosDuration) {
    pellamo::test::makeMiddleWhiteVideo(at("clip.mp4"));
    write("paper.pdf", "%PDF-1.4\n");
    // A video subtitle is the type, two spaces, then the h:mm:ss duration, here four seconds.
    // Other types get the type part only.
    EXPECT_EQ(record("clip.mp4").fileSubtitle(), "النوع: Video  المدة: 0:00:04");
    EXPECT_EQ(record("clip.mp4").fileDuration(), "0:00:04");
    EXPECT_EQ(record("paper.pdf").fileSubtitle(), "النوع: PDF");
}

TEST_F(KTFileModelTest, KeptValuesStayWhileTheTypeFollowsARename) {
    write("a.txt", "12345");
    KTFileModel file = record("a.txt");
    EXPECT_EQ(file.fileIconImage(), kIconText);
    EXPECT_EQ(file.fileSubtitle(), "النوع: Text");
    EXPECT_EQ(file.fileSize(), platform::byteCountString(5));

    fs::rename(at("a.txt"), at("a.mp4"));
    // The renamed file is also rewritten to 5000 bytes, so a recomputed size would differ from the
    // one kept.
    write("a.mp4", std::string(5000, 'x'));  // grows, too
    file.setFileName("a.mp4");
    EXPECT_EQ(file.filePathWithFileName(), at("a.mp4"));
    EXPECT_EQ(file.fileType(), kFileTypeVideo);
    EXPECT_EQ(file.fileTypeString(), "Video");
    // Icon, subtitle and size still show the values read for "a.txt", while the path and type
    // follow the new name.
    EXPECT_EQ(file.fileIconImage(), kIconText);
    EXPECT_EQ(file.fileSubtitle(), "النوع: Text");
    EXPECT_EQ(file.fileSize(), platform::byteCountString(5));
    // First read after the rename: computed for the new name.
    EXPECT_EQ(file.fileDuration(), "0:00:00");
}

TEST_F(KTFileModelTest, DetailsLineStylesTheDateLeftAndTheSizeRightInBold) {
    write("data.bin", std::string(2048, 'd'));
    const KTFileModel file = record("data.bin");
    const std::string date = file.fileCreationDate();
    const std::string size = file.fileSize();
    ASSERT_FALSE(date.empty());
    ASSERT_FALSE(size.empty());
    EXPECT_EQ(file.fileDetailedText(), date + "  " + size);

    // The date is left-aligned in regular type and the size right-aligned in bold, both dark gray
    // at 13 points; the separator span has no styling.
    const Rgba darkGray{85, 85, 85, 255};
    AttributedString expected;
    expected.append(TextSpan{date, TextAlignment::left, darkGray, FontKind::system, 13.0});
    expected.append(TextSpan{"  "});
    expected.append(TextSpan{size, TextAlignment::right, darkGray, FontKind::boldSystem, 13.0});
    EXPECT_EQ(file.fileDetailedAttrText(), expected);
    // The plain text of the styled line must match fileDetailedText character for character.
    EXPECT_EQ(file.fileDetailedAttrText().string(), file.fileDetailedText());
}

TEST_F(KTFileModelTest, AFailedDateLeavesOnlyTheSizeStyled) {
    write("brief.bin", std::string(100, 'b'));
    const KTFileModel file = record("brief.bin");
    // The size is read before removal and so is kept. The date is first read after removal, comes
    // back empty, and its span is dropped, leaving two spans.
    const std::string size = file.fileSize();  // read while the file is there
    fs::remove(at("brief.bin"));
    EXPECT_EQ(file.fileCreationDate(), "");
    EXPECT_EQ(file.fileDetailedText(), "  " + size);
    const auto& spans = file.fileDetailedAttrText().spans;
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], TextSpan{"  "});
    EXPECT_EQ(spans[1].text, size);
    EXPECT_EQ(spans[1].font, FontKind::boldSystem);
    EXPECT_EQ(spans[1].alignment, TextAlignment::right);
}

TEST_F(KTFileModelTest, WatchedComesFromTheFileOnceThenFromTheRecord) {
    write("seen.mp4");
    write("new.mp4");
    // Sets the attribute directly with four bytes and no trailing NUL, the only form that reads as
    // watched.
    ASSERT_EQ(::setxattr(at("seen.mp4").c_str(), "user.isWatched", "true", 4, 0), 0);
    EXPECT_TRUE(record("seen.mp4").isWatched());

    KTFileModel fresh = record("new.mp4");
    CaptureStdout();
    EXPECT_FALSE(fresh.isWatched());
    EXPECT_FALSE(fresh.isWatched());
    // Two isWatched calls produce one read-failure line, so the answer from the file is kept on
    // the record.
    EXPECT_EQ(GetCapturedStdout(), "\"Error while reading extended attribute\"\n");  // asked once
    CaptureStdout();
    fresh.setIsWatchedString("true");
    EXPECT_TRUE(fresh.isWatched());
    // Setting the flag on the record changes the answer without touching the file, as the empty
    // output shows.
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(KTFileModelTest, ValuesReadByTheirNames) {
    write("b.pdf", "pdf");
    const KTFileModel file = record("b.pdf");
    EXPECT_EQ(file.valueForKey(kSortKeyFileName), "b.pdf");
    EXPECT_EQ(file.valueForKey(kSortKeyFileType), "pdf");
    // The size by key is the same byte-count text as fileSize, here for 3 bytes.
    EXPECT_EQ(file.valueForKey(kSortKeyFileSize), platform::byteCountString(3));
    EXPECT_EQ(file.valueForKey("fileSubtitle"), "النوع: PDF");
    // A name the record does not know gives nullopt rather than an empty string.
    EXPECT_EQ(file.valueForKey("noSuchValue"), std::nullopt);
}

}  // namespace
