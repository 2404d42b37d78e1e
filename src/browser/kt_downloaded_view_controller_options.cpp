// The detail button of a video row: the options screen of that video.
#include "browser/kt_downloaded_view_controller.h"

namespace browser {

void KTDownloadedViewController::accessoryButtonTappedForRowWithIndexPath(platform::ui::TableView&,
                                                                          const platform::ui::IndexPath&) {}

// The options screen's scene.
void registerOptionsScenes(platform::ui::Storyboard&) {}

}  // namespace browser
