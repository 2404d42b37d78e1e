#pragma once
// What a level of the file browser lists, apart from the screen: the visible entries of a folder
// under their names on disk, their order by the saved sort key, and the level's title. The browser
// and the folder picker show the lists; neither needs a window for what is here.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kt_file_model.h"

namespace browser {

using KTFileModelPtr = std::shared_ptr<KTFileModel>;
using KTFileModels = std::vector<KTFileModelPtr>;

class FolderListing {
public:
    // The name that the title shows for each "Documents".
    static constexpr char kRootTitle[] = "الملفات";

    // The records of the folder's entries in the order the folder gives them, each under its name
    // on disk, the hidden ones (a name starting with ".") left out. A folder that cannot be listed
    // gives none, and the diagnostic line on the console.
    static KTFileModels list(const std::string& folder);

    // Orders the records by the texts the key names, compared ignoring case; records whose texts
    // are equal keep their order. Each text is read once: a size text may measure a whole folder.
    static void sort(KTFileModels& records, const std::string& key);

    // The title of the level that shows the folder: its last component, each "Documents" in it
    // (case-sensitive) made "الملفات".
    static std::string title(const std::string& folder);
    // The title in edit mode: the count of the selected rows, or the call to select some.
    static std::string editModeTitle(std::size_t selected);
};

}  // namespace browser
