// The detail button of a video row: the options screen of that video.
#include "browser/kt_downloaded_view_controller.h"
#include "browser/play_with_table_view_controller.h"
#include "platform/ui/index_path.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view.h"

namespace browser {

void KTDownloadedViewController::accessoryButtonTappedForRowWithIndexPath(platform::ui::TableView&,
                                                                          const platform::ui::IndexPath& indexPath) {
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(filesArray.size())) return;
    auto board = storyboard();
    auto options = board ? board->instantiate<PlayWithTableViewController>(kPlayWithScene) : nullptr;
    auto nav = navigationController();
    if (!options || !nav) return;
    options->setSelectedFileModel(filesArray[indexPath.row]);
    nav->pushViewController(options, true);
}

// The options screen's scene.
void registerOptionsScenes(platform::ui::Storyboard& storyboard) {
    storyboard.registerScene(PlayWithTableViewController::kSceneIdentifier,
                             [] { return std::make_shared<PlayWithTableViewController>(); });
}

}  // namespace browser
