// The layout of the scene "AddDownloadNavigation": a navigation controller whose root is the
// add-link sheet, titled, with Cancel (or Escape) on the leading side and Done on the trailing
// side, and one grouped row holding the link's text field.
#include <QHBoxLayout>
#include <QShortcut>

#include <limits>

#include "downloads/screens/add_download_view_controller.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/look.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/text_field.h"

namespace {

using platform::ui::BarButtonItem;
using platform::ui::SystemItem;

}  // namespace

void layOutAddDownloadScene(platform::ui::ViewController& base) {
    auto& vc = static_cast<AddDownloadViewController&>(base);
    vc.setTitle("إضافة تحميل");

    auto* cell = new platform::ui::TableViewCell();
    cell->setSelectionStyle(platform::ui::CellSelectionStyle::none);
    auto* field = new platform::ui::TextField(cell->contentView());
    field->setObjectName("linkTextField");
    field->setPlaceholder("https://");
    field->setAutocorrectionType(platform::ui::AutocorrectionType::no);
    field->setAutocapitalizationType(platform::ui::AutocapitalizationType::none);
    // A link reads left to right inside the right-to-left sheet.
    field->setLayoutDirection(Qt::LeftToRight);
    field->setFont(platform::ui::look::systemFont(15));
    field->setFrame(false);
    // A pasted link is taken whole, however long: the check decides, not the field.
    field->setMaxLength(std::numeric_limits<int>::max());
    auto* row = new QHBoxLayout(cell->contentView());
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(field, 1);
    vc.setStaticSections({{"الرابط", {}, {cell}}});

    AddDownloadViewController* target = &vc;
    vc.textField = field;
    field->addDidEndOnExitAction([target](platform::ui::TextField& f) { target->textFieldDidEndOnExitWithSender(f); });
    auto cancel = BarButtonItem::withSystemItem(
        SystemItem::cancel, [target](BarButtonItem& b) { target->cancelBarButtonTappedWithSender(b); });
    vc.navigationItem().setLeftBarButtonItem(cancel);
    // Escape is the keyboard's Cancel.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), vc.view());
    QObject::connect(escape, &QShortcut::activated, escape, [weak = std::weak_ptr<BarButtonItem>(cancel)] {
        if (auto item = weak.lock()) item->tap();
    });
    vc.navigationItem().setRightBarButtonItem(BarButtonItem::withSystemItem(
        SystemItem::done, [target](BarButtonItem& b) { target->doneBarButtonTappedWithSender(b); }));
}

void registerAddDownloadScenes(platform::ui::Storyboard& storyboard) {
    storyboard.registerScene(AddDownloadViewController::kNavigationSceneIdentifier, [] {
        auto sheet = std::make_shared<AddDownloadViewController>();
        return std::make_shared<platform::ui::NavigationController>(sheet);
    });
}
