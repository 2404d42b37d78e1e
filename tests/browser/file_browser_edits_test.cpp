// The file browser's edits without a window: the delete action's text, removal up to the first
// entry that cannot go, a new folder and a rename with what the overlay shows for each, and the
// name guard of the prompts.
#include "browser/file_browser_edits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "browser/file_fixture.h"
#include "platform/ui/image_cache.h"

namespace {

using namespace browsertest;
using browser::FileBrowserEdits;
using Outcome = FileBrowserEdits::Outcome;
namespace fs = std::filesystem;

// Each test removes and recreates home()/edits, so it starts from an empty folder.
class FileBrowserEditsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = home() + "/edits";
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    std::string folder;
};

// Joins made and the shown text into one string, so a single EXPECT_EQ compares both and prints
// both on a mismatch; no text reads "(nothing shown)".
std::string describe(const Outcome& outcome) {
    return std::string(outcome.made ? "made" : "not made") + " / " + outcome.errorText.value_or("(nothing shown)");
}

TEST(FileBrowserEditsText, TheDeleteActionCountsItsEntries) {
    // 0 and 1 share one noun form in the title, while 2 and 11 share another.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "مسح 0 ملف"}, {1, "مسح 1 ملف"}, {2, "مسح 2 ملفات"}, {11, "مسح 11 ملفات"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(FileBrowserEdits::deleteActionTitle(count), text) << count;
}

TEST(FileBrowserEditsText, TheNameGuardWantsMoreThanWhiteSpace) {
    // Text made only of spaces, tabs or newlines is refused; surrounding white space is fine when
    // something else is typed.
    const std::pair<const char*, bool> cases[] = {{"", false}, {"   ", false}, {"\t \n", false},
                                                  {"n", true}, {"  x ", true}, {"صور", true}};
    for (const auto& [text, accepted] : cases) EXPECT_EQ(FileBrowserEdits::acceptsTypedName(text), accepted) << text;
}

// The second of three cannot be removed: the first goes with its thumbnail, the second and third
// stay, and the second's error is answered. Nothing to remove is no failure.
TEST_F(FileBrowserEditsTest, DeleteStopsAtTheFirstFailure) {
    const std::string first = folder + "/1 first.txt", locked = folder + "/2 locked", third = folder + "/3 third.txt";
    writeFile(first, "1");
    writeFile(locked + "/inside.txt", "2");
    writeFile(third, "3");
    // The file inside the locked folder is immutable, so removing the folder fails part-way
    // through its contents.
    Immutable immutable(locked + "/inside.txt");
    if (!immutable.isSet()) GTEST_SKIP() << "no immutable attribute here";
    auto& cache = platform::ui::ImageCache::shared();
    cache.set(std::make_shared<platform::media::Image>(), first);

    // deleteItems returns an optional error; it stops at locked, so third is never tried.
    const auto error = FileBrowserEdits::deleteItems({first, locked, third});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "Operation not permitted");
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(cache.contains(first));
    EXPECT_TRUE(exists(locked + "/inside.txt"));
    EXPECT_TRUE(exists(third));

    // Removing third on its own now succeeds with no error, and an empty list also gives no error.
    EXPECT_FALSE(FileBrowserEdits::deleteItems({third}));
    EXPECT_FALSE(exists(third));
    EXPECT_FALSE(FileBrowserEdits::deleteItems({}));
}

// The cases run in order against the same folder: the second "first" meets the one just made, and
// "" names the folder itself, which exists.
TEST_F(FileBrowserEditsTest, NewFolder) {
    writeFile(folder + "/file.txt", "x");
    const struct {
        std::string name;
        bool made;
        std::optional<std::string> shown;
    } cases[] = {
        {"first", true, std::nullopt},
        {"first", false, "اسم المجلد مستخدم"},
        {"file.txt", false, "اسم المجلد مستخدم"},
        {"", false, "اسم المجلد مستخدم"},  // the folder itself
        {"صور الرحلة", true, std::nullopt},
        {"a/b", false, "اسم غير صالح"},
        {"..", false, "اسم غير صالح"},
        {"../escaped", false, "اسم غير صالح"},
        {std::string("x\0y", 3), false, "اسم غير صالح"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = FileBrowserEdits::createFolder(folder, c.name);
        EXPECT_EQ(describe(outcome), describe({c.made, c.shown}));
    }
    // Only the two successful creations added names, and "../escaped" created nothing above the
    // folder.
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"file.txt", "first", "صور الرحلة"}));
    EXPECT_FALSE(exists(home() + "/escaped"));

    // A folder that has gone: nothing is shown, the console has the line.
    testing::internal::CaptureStderr();
    const auto outcome = FileBrowserEdits::createFolder(folder + "/gone", "new");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(describe(outcome), describe({false, std::nullopt}));
    EXPECT_NE(console.find("Error while creating directory: "), std::string::npos) << console;
}

// renameOffer drops only the last extension of a file, and rename puts it back: x.tar.gz offers
// "x.tar", and typing "y" gives "y.gz". Folders keep their whole name, as my.folder shows.
TEST_F(FileBrowserEditsTest, RenameKeepsTheLastExtension) {
    for (const char* name : {"a.mp4", "README", "x.tar.gz", "taken.txt", "other.txt"})
        writeFile(folder + "/" + name, "x");
    for (const char* name : {"my.folder", "dir"}) fs::create_directories(folder + "/" + name);
    const struct {
        std::string name, offered, typed;
        bool made;
        std::string result;  // the entry's name afterwards
        std::optional<std::string> shown;
    } cases[] = {
        {"a.mp4", "a", "b", true, "b.mp4", std::nullopt},
        {"README", "README", "NOTES", true, "NOTES", std::nullopt},
        {"x.tar.gz", "x.tar", "y", true, "y.gz", std::nullopt},
        {"my.folder", "my.folder", "your.folder", true, "your.folder", std::nullopt},
        {"dir", "dir", "b", true, "b", std::nullopt},
        {"other.txt", "other", "taken", false, "other.txt", "اسم الملف مستخدم"},
        {"other.txt", "other", "../escaped", false, "other.txt", "اسم غير صالح"},
        {"other.txt", "other", "..", false, "other.txt", "اسم غير صالح"},
        {"gone.txt", "gone", "back", false, "gone.txt",
         "Error occured while renaming file:\nNo such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " -> " + c.typed);
        // The record's fileName changes only when the rename is made, which the result column
        // checks.
        KTFileModel record(folder, c.name);
        EXPECT_EQ(FileBrowserEdits::renameOffer(record), c.offered);
        const auto outcome = FileBrowserEdits::rename(folder, record, c.typed);
        EXPECT_EQ(describe(outcome), describe({c.made, c.shown}));
        EXPECT_EQ(record.fileName(), c.result);
        // gone.txt never existed, so there is no entry to find afterwards.
        if (c.name != "gone.txt") {
            EXPECT_TRUE(exists(folder + "/" + c.result));
        }
        if (c.made) {
            EXPECT_FALSE(exists(folder + "/" + c.name));
        }
    }
    // The refused rename onto taken.txt left its content alone.
    EXPECT_EQ(readFile(folder + "/taken.txt"), "x");
    EXPECT_FALSE(exists(home() + "/escaped"));
}

}  // namespace
