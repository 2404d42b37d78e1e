// The tap table of the file browser without a window: the action for a type key and a path, the
// first row that holds deciding, and the image gallery's filter over real entries.
#include "browser/open_by_type.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser/file_fixture.h"

namespace {

using browser::OpenByType;
using Action = OpenByType::Action;
namespace fs = std::filesystem;

const char* name(Action action) {
    switch (action) {
        case Action::play:
            return "play";
        case Action::preview:
            return "preview";
        case Action::extractZip:
            return "extractZip";
        case Action::extractRar:
            return "extractRar";
        case Action::gallery:
            return "gallery";
        case Action::nothing:
            return "nothing";
    }
    return "?";
}

TEST(OpenByTypeTest, TheFirstRowThatHoldsDecides) {
    const struct {
        const char *type, *path;
        Action action;
    } cases[] = {
        // 1. Audio and video play, whatever the extension.
        {"video", "/d/a.mp4", Action::play},
        {"audio", "/d/a.mp3", Action::play},
        {"video", "/d/a.zip", Action::play},
        // 2. The document type keys preview.
        {"pdf", "/d/a.pdf", Action::preview},
        {"doc", "/d/a", Action::preview},
        {"presentation", "/d/a", Action::preview},
        {"excel", "/d/a", Action::preview},
        {"text", "/d/a", Action::preview},
        // 3. So do the document extensions, in any case, over any other key but the players'.
        {"unknown", "/d/a.NUMBERS", Action::preview},
        {"unknown", "/d/a.pages", Action::preview},
        {"unknown", "/d/a.Key", Action::preview},
        {"html", "/d/page.html", Action::preview},
        {"csv", "/d/t.csv", Action::preview},
        {"rtf", "/d/a.rtf", Action::preview},
        {"zip", "/d/a.txt", Action::preview},
        // The keys of those extensions preview only through the extension.
        {"rtf", "/d/a", Action::nothing},
        {"csv", "/d/a", Action::nothing},
        {"html", "/d/a", Action::nothing},
        // 4. Zip: the key or the extension.
        {"zip", "/d/a.bin", Action::extractZip},
        {"unknown", "/d/a.ZIP", Action::extractZip},
        {"zip", "/d/a.rar", Action::extractZip},
        // 5. Rar: the key or the extension.
        {"rar", "/d/a", Action::extractRar},
        {"unknown", "/d/a.Rar", Action::extractRar},
        {"rar", "/d/a.png", Action::extractRar},
        // 6. Images: the key, or the extension "png" alone.
        {"image", "/d/a.jpg", Action::gallery},
        {"unknown", "/d/a.PNG", Action::gallery},
        {"unknown", "/d/a.jpg", Action::nothing},
        // Anything else does nothing.
        {"unknown", "/d/a.bin", Action::nothing},
        {"folder", "/d/Folder", Action::nothing},
        {"unknown", "/d/zip", Action::nothing},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(name(OpenByType::actionFor(c.type, c.path)), name(c.action)) << c.type << " " << c.path;
}

// The gallery holds the entries of type "image" and those whose name ends, case-sensitively, in an
// image extension (a folder so named included); a record's own action comes from its entry.
TEST(OpenByTypeTest, TheGalleryAndTheActionOfARecord) {
    const std::string folder = browsertest::home() + "/gallery";
    fs::remove_all(folder);
    for (const char* file : {"photo.jpg", "clip.png", "scan.TIF", "notes.txt", "movie.mp4", "png"})
        browsertest::writeFile(folder + "/" + file, "x");
    fs::create_directories(folder + "/pics.gif");
    const std::pair<const char*, bool> cases[] = {{"photo.jpg", true},  {"clip.png", true},   {"scan.TIF", true},
                                                  {"notes.txt", false}, {"movie.mp4", false}, {"png", false},
                                                  {"pics.gif", true}};
    for (const auto& [file, belongs] : cases)
        EXPECT_EQ(OpenByType::belongsToGallery(KTFileModel(folder, file)), belongs) << file;

    EXPECT_STREQ(name(OpenByType::actionFor(KTFileModel(folder, "notes.txt"))), "preview");
    EXPECT_STREQ(name(OpenByType::actionFor(KTFileModel(folder, "clip.png"))), "gallery");
    EXPECT_STREQ(name(OpenByType::actionFor(KTFileModel(folder, "pics.gif"))), "nothing");
}

}  // namespace
