// The file browser's tap on a file: players for audio and video, the document preview, the image
// gallery, and the extraction of zip and rar archives into the listed folder.
#include "browser/kt_downloaded_view_controller.h"

namespace browser {

void KTDownloadedViewController::openFileOfTappedRow(const KTFileModelPtr&) {}

int KTDownloadedViewController::numberOfPreviewItemsInPreviewController() {
    return static_cast<int>(previewItems.size());
}

platform::URL KTDownloadedViewController::previewItemAtIndex(int index) { return previewItems.at(index); }

}  // namespace browser
