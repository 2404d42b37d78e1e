// What a level of the file browser lists, without a screen: the visible entries of a folder under
// their names on disk, their order by the saved key, and the level's title.
#include "browser/folder_listing.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser/kt_downloaded_view_controller.h"
#include "browser_fixture.h"
#include "foundation/constants.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/store/user_defaults.h"

namespace fs = std::filesystem;
using browser::FolderListing;
using browser::KTFileModels;
using browsertest::makeFile;

namespace {

std::vector<std::string> names(const KTFileModels& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r->fileName());
    return out;
}

// The folder's records in the order the saved key gives them, as a level lists them.
KTFileModels listedAndSorted(const std::string& folder) {
    auto records = FolderListing::list(folder);
    FolderListing::sort(records, Utility::getSavedSortingOrder());
    return records;
}

class FolderListingTest : public browsertest::DocumentsTest {};

}  // namespace

// Names as they are on disk, however odd, and never the hidden ones; links list like the entries
// they stand for, a dangling one as a file.
TEST_F(FolderListingTest, ListsEveryVisibleEntryUnderItsNameOnDisk) {
    const std::vector<std::string> odd = {
        "a%41b.txt",  // looks like an escape
        "100% done",  // a lone percent sign
        "with space.pdf",
        "line\nbreak.txt",
        std::string("bad\xff\xfe utf8.bin"),
        "\u200fمرحبا\u200e.mp3",  // right-to-left marks
        std::string(255 - 4, 'n') + ".txt",
        "ملف عربي.pdf",
    };
    for (const auto& n : odd) makeFile(documents + "/" + n, 10);
    makeFile(documents + "/.hidden", 10);
    fs::create_directories(documents + "/.hiddenFolder");
    fs::create_directories(documents + "/folder");
    fs::create_symlink(documents + "/folder", documents + "/link to folder");
    fs::create_symlink(documents + "/nowhere", documents + "/dangling");

    const auto records = FolderListing::list(documents);
    auto listed = names(records);
    std::sort(listed.begin(), listed.end());
    auto expected = odd;
    expected.insert(expected.end(), {"folder", "link to folder", "dangling"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    for (const auto& r : records) {
        if (r->fileName() == "link to folder") {
            EXPECT_TRUE(r->isDirectory());
        }
        if (r->fileName() == "dangling") {
            EXPECT_FALSE(r->isDirectory());
        }
        EXPECT_EQ(r->filePathWithFileName(), documents + "/" + r->fileName());
    }
}

// A folder that is gone, replaced by a file, or never was: an empty list and the diagnostic.
TEST_F(FolderListingTest, AFolderThatCannotBeListedGivesAnEmptyList) {
    fs::create_directories(documents + "/gone");
    makeFile(documents + "/gone/a.txt");
    ASSERT_EQ(FolderListing::list(documents + "/gone").size(), 1u);
    fs::remove_all(documents + "/gone");

    makeFile(documents + "/now a file", 3);
    for (const auto& folder : {documents + "/gone", documents + "/now a file"}) {
        testing::internal::CaptureStderr();
        const auto records = FolderListing::list(folder);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(records.empty());
        EXPECT_NE(log.find("Error while getting content of current directory: Error Domain=NSPOSIXErrorDomain"),
                  std::string::npos)
            << log;
    }
}

// The sort compares the texts the key names, ignoring case: size texts as texts, type keys as
// keys; equal values keep both records.
TEST_F(FolderListingTest, SortsByTheSavedKeyComparingTexts) {
    makeFile(documents + "/Banana.txt", 3 * 1024 * 1024);  // "3 MB"
    makeFile(documents + "/apple.pdf", 12 * 1024);         // "12 KB"
    makeFile(documents + "/cherry.txt", 12 * 1024);        // "12 KB" too
    fs::create_directories(documents + "/Zoo");
    makeFile(documents + "/Zoo/inside", 4096);
    browsertest::makeVideo(documents + "/movie.mp4");

    struct Case {
        std::optional<std::string> key;
        std::vector<std::string> order;  // "" where two records compare equal
    };
    const Case cases[] = {
        {std::nullopt, {"apple.pdf", "Banana.txt", "cherry.txt", "movie.mp4", "Zoo"}},
        {kSortKeyFileName, {"apple.pdf", "Banana.txt", "cherry.txt", "movie.mp4", "Zoo"}},
        {kSortKeyFileType, {"Zoo", "apple.pdf", "", "", "movie.mp4"}},  // folder, pdf, text, text, video
        {"unknownKey", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.value_or("(none)"));
        if (c.key)
            Utility::saveSortingOrder(*c.key);
        else
            platform::UserDefaults::standard().removeObjectForKey("kSavedSortingOrder");
        const auto listed = names(listedAndSorted(documents));
        ASSERT_EQ(listed.size(), 5u);
        for (std::size_t i = 0; i < c.order.size(); ++i)
            if (!c.order[i].empty()) {
                EXPECT_EQ(listed[i], c.order[i]) << i;
            }
    }

    // By size text: "12 KB" twice, then "3 MB"; the folder's and the video's texts fall where
    // their first characters put them.
    Utility::saveSortingOrder(kSortKeyFileSize);
    const auto records = listedAndSorted(documents);
    std::vector<std::string> texts;
    for (const auto& r : records) texts.push_back(r->fileSize());
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
        return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    }));
    const auto listed = names(records);
    const auto at = [&](const std::string& n) { return std::find(listed.begin(), listed.end(), n) - listed.begin(); };
    EXPECT_LT(at("apple.pdf"), at("Banana.txt"));
    EXPECT_LT(at("cherry.txt"), at("Banana.txt"));
}

// The title names the folder with "Documents" replaced, and a level of that folder shows it.
TEST(FolderListingTitle, NamesTheFolderWithDocumentsReplaced) {
    const std::string base = KTUtility::baseFilePath();
    const std::pair<std::string, std::string> cases[] = {
        {base, "الملفات"},
        {base + "/My Documents", "My الملفات"},
        {base + "/DocumentsDocuments", "الملفاتالملفات"},
        {base + "/documents", "documents"},
        {base + "/plain", "plain"},
    };
    const auto levelFor = [](const std::string& folder) {
        auto vc = std::make_shared<browser::KTDownloadedViewController>();
        vc->setCurrentRootPath(folder);
        return vc;
    };
    for (const auto& [path, title] : cases) {
        EXPECT_EQ(FolderListing::title(path), title) << path;
        auto vc = levelFor(path);
        vc->setSelfTitle();
        EXPECT_EQ(vc->title(), title) << path;
        EXPECT_EQ(vc->navigationItem().title(), title);
    }
    EXPECT_TRUE(levelFor(base)->isRootLevel());
    EXPECT_FALSE(levelFor(base + "/")->isRootLevel());  // a plain text comparison
}
