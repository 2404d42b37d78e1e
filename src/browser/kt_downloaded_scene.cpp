// The layout of the scene "KTDownloadedViewController": the table of entries under the navigation
// bar (with the edit and sort buttons), the edit-mode toolbar's items (new folder, copy, move,
// delete), and the bottom bar with the Wi-Fi button and the free-space text, which lies over the
// bottom of the table.
#include <QGridLayout>
#include <QHBoxLayout>

#include "browser/kt_downloaded_cell.h"
#include "browser/kt_downloaded_view_controller.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"
#include "platform/ui/table_view.h"
#include "platform/ui/toolbar.h"

namespace browser {

using platform::ui::BarButtonItem;
using platform::ui::BarButtonItemStyle;
using platform::ui::Image;

namespace {

// A bar button that sends `action` to the controller.
std::shared_ptr<BarButtonItem> imageItem(const char* icon, KTDownloadedViewController* target,
                                         void (KTDownloadedViewController::*action)(BarButtonItem&)) {
    return BarButtonItem::withImage(Image::named(icon), BarButtonItemStyle::plain,
                                    [target, action](BarButtonItem& sender) { (target->*action)(sender); });
}

}  // namespace

void layOutDownloadedScene(KTDownloadedViewController& vc) {
    namespace look = platform::ui::look;
    KTDownloadedViewController* target = &vc;

    auto* view = new QWidget();
    view->setObjectName("KTDownloadedView");
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* table = new platform::ui::TableView(platform::ui::TableViewStyle::plain, view);
    table->setObjectName("tblViewFiles");
    table->setRowHeight(KTDownloadedCell::kRowHeight);
    table->setAllowsMultipleSelectionDuringEditing(true);
    table->registerCell(KTDownloadedViewController::kCellIdentifier, [] { return new KTDownloadedCell(); });
    table->setDataSource(target);
    table->setDelegate(target);
    grid->addWidget(table, 0, 0);

    auto* bottom = new QWidget(view);
    bottom->setObjectName("bottomToolbarView");
    bottom->setAutoFillBackground(true);
    QPalette palette = bottom->palette();
    palette.setColor(QPalette::Window, look::barBackground());
    bottom->setPalette(palette);
    bottom->setFixedHeight(44);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(12, 0, 12, 0);
    vc.btnWifi = imageItem("icon_wifi", target, &KTDownloadedViewController::wifiBarButtonTapped);
    QWidget* wifi = vc.btnWifi->makeButton(bottom);
    bottomRow->addWidget(wifi);
    auto* space = new platform::ui::Label(bottom);
    space->setObjectName("avialableSpaceLabel");
    space->setFont(look::systemFont(13));
    space->setTextColour(look::secondaryLabel());
    space->setAlignment(Qt::AlignCenter);
    bottomRow->addWidget(space, 1);
    bottomRow->addSpacing(wifi->sizeHint().width());  // keeps the text in the middle
    grid->addWidget(bottom, 0, 0, Qt::AlignBottom);

    auto* options = new platform::ui::Toolbar(view);
    options->setObjectName("toolbarOptions");
    options->hide();  // its items go to the edit-mode drawer

    vc.btnSort = imageItem("icon_sort", target, &KTDownloadedViewController::sortBarButtonTapped);
    vc.btnEdit = imageItem("icon_edit", target, &KTDownloadedViewController::editBarButtonTapped);
    vc.btnCopy = imageItem("icon_copy", target, &KTDownloadedViewController::copyBarButtonTapped);
    vc.btnPaste = BarButtonItem::withTitle("نقل", BarButtonItemStyle::plain,
                                           [target](BarButtonItem& s) { target->moveBarButtonTapped(s); });
    vc.btnDelete = imageItem("icon_delete", target, &KTDownloadedViewController::deleteBarButtonTapped);
    auto newFolder = imageItem("icon_new_folder", target, &KTDownloadedViewController::createFolderBarButtonTapped);
    options->setItems({newFolder, BarButtonItem::flexibleSpace(), vc.btnCopy, BarButtonItem::flexibleSpace(),
                       vc.btnPaste, BarButtonItem::flexibleSpace(), vc.btnDelete});

    // The left side stays free for the back button of pushed levels.
    vc.navigationItem().setRightBarButtonItems({vc.btnEdit, vc.btnSort});

    vc.tblViewFiles = table;
    vc.toolbarOptions = options;
    vc.bottomToolbarView = bottom;
    vc.avialableSpaceLabel = space;
    vc.setView(view);
}

}  // namespace browser
