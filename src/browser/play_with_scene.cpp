// The options screen's layout: a grouped table whose section 0 shows the file's name
// (titleLabel) and whose section 1 holds the action rows: play, open in another application,
// share, save to the Videos library.
#include "browser/play_with_table_view_controller.h"
#include "platform/ui/image.h"
#include "platform/ui/look.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/table_view_controller.h"

namespace browser {
namespace {

using platform::ui::TableViewCell;

TableViewCell* actionRow(const std::string& text, const std::string& icon) {
    auto* cell = new TableViewCell();
    cell->textLabel()->setText(text);
    cell->imageView()->setImage(platform::ui::Image::named(icon));
    cell->imageView()->setTintColour(platform::ui::look::tint());
    return cell;
}

}  // namespace

void layOutPlayWithScene(PlayWithTableViewController& c) {
    using Section = platform::ui::TableViewController::StaticSection;
    auto* nameRow = new TableViewCell();
    c.titleLabel = nameRow->textLabel();
    c.titleLabel->setWordWrap(true);
    // A Latin name keeps to the reading side of the screen too.
    c.titleLabel->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    c.titleLabel->setFont(platform::ui::look::boldSystemFont(15));
    nameRow->imageView()->setImage(platform::ui::Image::named("icon_video"));
    c.setStaticSections({
        Section{{}, {}, {nameRow}},
        Section{{},
                {},
                {actionRow("تشغيل", "icon_video"), actionRow("فتح في تطبيق آخر", "icon_file"),
                 actionRow("مشاركة", "icon_copy"), actionRow("حفظ في مكتبة الفيديو", "icon_download")}},
    });
    c.tableView()->setRowHeight(50);
}

}  // namespace browser
