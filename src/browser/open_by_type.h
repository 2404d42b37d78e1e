#pragma once
// How a tap on a file of the browser opens it: the tap table over the record's type key and its
// lower-cased extension, tested in order, the first row that holds deciding; and the filter of the
// image gallery. The browser carries out the action (a player, the preview, an extraction, the
// gallery).

#include <string>

#include "foundation/kt_file_model.h"

namespace browser {

class OpenByType {
public:
    enum class Action {
        play,        // type "video" or "audio"
        preview,     // type "pdf", "doc", "presentation", "excel" or "text", or a document extension
        extractZip,  // type "zip", or the extension "zip"
        extractRar,  // type "rar", or the extension "rar"
        gallery,     // type "image", or the extension "png"
        nothing,     // anything else
    };

    // The action for a type key and a file's path (its extension is compared lower-cased).
    static Action actionFor(const std::string& type, const std::string& path);
    static Action actionFor(const KTFileModel& record);

    // Whether a record belongs to the image gallery: the type key "image", or a name that ends
    // (case-sensitive) in ".png", ".jpg", ".jpeg", ".tiff", ".tif", ".bmp" or ".gif".
    static bool belongsToGallery(const KTFileModel& record);
};

}  // namespace browser
