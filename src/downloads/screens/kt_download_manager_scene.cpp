// The layout of the scene "KTDownloadManagerViewController": the table with its
// "KTDownloadingCell" prototype and the navigation bar's left button, which opens the queue-mode
// popover.
#include "downloads/screens/downloads_scenes.h"
#include "downloads/screens/kt_download_manager_view_controller.h"
#include "downloads/screens/kt_downloading_cell.h"
#include "downloads/screens/queue_setting_pop_over_view_controller.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image.h"

void layOutDownloadsListScene(platform::ui::ViewController& base) {
    auto& list = static_cast<KTDownloadManagerViewController&>(base);
    auto* table = list.tableView();
    // The table calls this factory whenever it needs a new row cell; each cell gets its own layout
    // before it is handed out.
    table->registerCell(KTDownloadManagerViewController::kCellIdentifier, [] {
        auto* cell = new KTDownloadingCell(KTDownloadManagerViewController::kCellIdentifier);
        layOutDownloadingCell(*cell);
        return cell;
    });
    // Every row has the same fixed height, which the cell's own layout module supplies.
    table->setRowHeight(downloadingCellRowHeight());
    list.setTitle("التحميلات");

    // The button's action holds the list weakly, so the navigation item that keeps the button does
    // not also keep the list alive.
    std::weak_ptr<platform::ui::ViewController> weak = list.weak_from_this();
    list.navigationItem().setLeftBarButtonItem(platform::ui::BarButtonItem::withTitle(
        "طريقة التحميل", platform::ui::BarButtonItemStyle::plain, [weak](platform::ui::BarButtonItem& item) {
            // The cast is sound because the weak pointer was taken from the list, which was cast
            // to KTDownloadManagerViewController above.
            if (auto self = std::static_pointer_cast<KTDownloadManagerViewController>(weak.lock()))
                self->leftBarButtonTappedWithSender(&item);
        }));
}

void registerDownloadsScenes(platform::ui::Storyboard& storyboard,
                             std::function<DownloadManager::CompletionHandler()> completionHandlerSource) {
    storyboard.registerScene(
        KTDownloadManagerViewController::kSceneIdentifier,
        [completionHandlerSource] {
            auto list = std::make_shared<KTDownloadManagerViewController>();
            list->backgroundSessionCompletionHandlerSource = completionHandlerSource;
            return list;
        },
        layOutDownloadsListScene);
    // The popover scene has nothing to hand over and is made with its default state.
    storyboard.registerScene(
        QueueSettingPopOverViewController::kSceneIdentifier,
        [] { return std::make_shared<QueueSettingPopOverViewController>(); }, layOutQueueSettingPopOverScene);
}
