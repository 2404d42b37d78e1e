// The layout of the scene "FolderPickerViewController": the level's table of entries, with the
// browser's row cell, and the Done button at the trailing side of the navigation bar. The scene
// "FolderPickerNavi" is a navigation controller whose first level is such a scene.
#include <QVBoxLayout>

#include "browser/folder_picker_view_controller.h"
#include "browser/kt_downloaded_cell.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view.h"

namespace browser {

void layOutFolderPickerScene(FolderPickerViewController& vc) {
    FolderPickerViewController* target = &vc;
    auto* view = new QWidget();
    view->setObjectName("FolderPickerView");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);

    auto* table = new platform::ui::TableView(platform::ui::TableViewStyle::plain, view);
    table->setObjectName("tblViewFiles");
    table->setRowHeight(KTDownloadedCell::kRowHeight);
    table->registerCell(FolderPickerViewController::kCellIdentifier, [] { return new KTDownloadedCell(); });
    table->setDataSource(target);
    table->setDelegate(target);
    column->addWidget(table);

    vc.btnDone = platform::ui::BarButtonItem::withSystemItem(
        platform::ui::SystemItem::done,
        [target](platform::ui::BarButtonItem& sender) { target->doneBarButtonTapped(sender); });
    vc.navigationItem().setRightBarButtonItem(vc.btnDone);
    vc.tblViewFiles = table;
    vc.setView(view);
}

void registerFolderPickerScenes(platform::ui::Storyboard& storyboard) {
    storyboard.registerScene(
        FolderPickerViewController::kSceneIdentifier, [] { return std::make_shared<FolderPickerViewController>(); },
        [](platform::ui::ViewController& vc) {
            layOutFolderPickerScene(static_cast<FolderPickerViewController&>(vc));
        });
    std::weak_ptr<platform::ui::Storyboard> weak = storyboard.shared_from_this();
    storyboard.registerScene(
        FolderPickerViewController::kNavigationSceneIdentifier, [weak]() -> platform::ui::ViewControllerPtr {
            auto board = weak.lock();
            if (!board) return nullptr;
            return std::make_shared<platform::ui::NavigationController>(
                board->instantiateViewControllerWithIdentifier(FolderPickerViewController::kSceneIdentifier));
        });
}

}  // namespace browser
