#pragma once
// The row of the file browser and of the folder picker: an icon (a type icon or a video's
// thumbnail), the entry's name, its subtitle and a two-span details line. The cell only holds its
// views; the screens fill them.

#include <QPointer>

#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"

namespace browser {

class KTDownloadedCell : public platform::ui::TableViewCell {
    Q_OBJECT
public:
    static constexpr char kReuseIdentifier[] = "KTDownloadedCell";
    static constexpr int kRowHeight = 72;

    explicit KTDownloadedCell(const std::string& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);

    // Outlets: the views belong to the cell.
    QPointer<platform::ui::ImageView> imgIcon;
    QPointer<platform::ui::Label> lblTitle;
    QPointer<platform::ui::Label> lblSubtitle;
    QPointer<platform::ui::Label> lblDetails;
};

// The cell's layout: the icon at the leading edge, the three labels stacked beside it.
void layOutDownloadedCell(KTDownloadedCell& cell);

}  // namespace browser
