// The layout of the prototype cell "KTDownloadedCell": a 50-point icon at the leading edge and,
// beside it, the title over the subtitle over the details line.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "browser/kt_downloaded_cell.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/look.h"

namespace browser {

void layOutDownloadedCell(KTDownloadedCell& cell) {
    namespace look = platform::ui::look;
    auto* row = new QHBoxLayout(cell.contentView());
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(12);

    auto* icon = new platform::ui::ImageView(cell.contentView());
    icon->setObjectName("imgIcon");
    icon->setFixedSize(50, 50);
    icon->setTintColour(look::tint());
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* title = new platform::ui::Label(cell.contentView());
    title->setObjectName("lblTitle");
    title->setFont(look::systemFont(16));
    title->setTextFormat(Qt::PlainText);
    auto* subtitle = new platform::ui::Label(cell.contentView());
    subtitle->setObjectName("lblSubtitle");
    subtitle->setFont(look::systemFont(12));
    subtitle->setTextColour(look::secondaryLabel());
    subtitle->setTextFormat(Qt::PlainText);
    auto* details = new platform::ui::Label(cell.contentView());
    details->setObjectName("lblDetails");
    details->setFont(look::systemFont(11));
    // Every line starts at the leading edge of the screen, whatever the direction of its text.
    const Qt::Alignment leading = (cell.layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                                  Qt::AlignAbsolute | Qt::AlignVCenter;
    for (auto* label : {title, subtitle, details}) {
        label->setAlignment(leading);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(label);
    }
    row->addLayout(column, 1);

    cell.imgIcon = icon;
    cell.lblTitle = title;
    cell.lblSubtitle = subtitle;
    cell.lblDetails = details;
}

}  // namespace browser
