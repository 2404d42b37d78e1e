#pragma once
// What the file browser's edits do to the Documents tree, apart from the screen: the delete
// confirmation's text, the removal of the selected entries up to the first that cannot go, a new
// folder, a rename that keeps a file's last extension, and the guard of the name prompts. Each
// answers what the progress overlay is to show; the browser wires them to its prompts, its edit
// mode and its list.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/kt_file_model.h"
#include "platform/core/error.h"

namespace browser {

class FileBrowserEdits {
public:
    static constexpr char kFolderNameTaken[] = "اسم المجلد مستخدم";
    static constexpr char kFileNameTaken[] = "اسم الملف مستخدم";
    static constexpr char kRenameFailed[] = "Error occured while renaming file:\n";  // spelled so
    // A typed name that would reach outside the listed folder.
    static constexpr char kInvalidName[] = "اسم غير صالح";

    // What an edit came to: whether it was made, and the overlay's error text (none: the overlay
    // shows nothing).
    struct Outcome {
        bool made = false;
        std::optional<std::string> errorText;
    };

    // The confirmation's delete action: "مسح" with the count and "ملف" below two, else "ملفات".
    static std::string deleteActionTitle(std::size_t count);
    // Removes the entries in order, each with its thumbnail, a folder with everything below it. At
    // the first that cannot be removed it writes the console line and stops, leaving that one and
    // the rest; the error is answered. Long removals stop between entries when told. Any thread.
    static std::optional<platform::Error> deleteItems(const std::vector<std::string>& paths, std::stop_token stop = {});

    // Creates the folder `name` inside `folder`. A name that is taken (the empty name names the
    // folder itself) shows "اسم المجلد مستخدم"; any other failure is only written to the console.
    static Outcome createFolder(const std::string& folder, const std::string& name);

    // The rename prompt's text: a folder's whole name, a file's name without its last extension.
    static std::string renameOffer(const KTFileModel& record);
    // Renames the record's entry inside `folder`: a folder takes the new name, a file the new name
    // with its last extension. Made, the record takes the entry's new name; a taken name shows
    // "اسم الملف مستخدم", any other failure the move's description.
    static Outcome rename(const std::string& folder, KTFileModel& record, const std::string& newName);

    // The name guard: the prompt's last action is enabled exactly while the typed text holds more
    // than white space.
    static bool acceptsTypedName(const std::string& text);
};

}  // namespace browser
