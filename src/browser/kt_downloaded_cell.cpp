/*
 * Builds the row shared by the file browser and the folder picker; each new cell gets its views
 * and outlets from layOutDownloadedCell.
 */
#include "browser/kt_downloaded_cell.h"
#include "platform/ui/table_view_cell.h"

namespace browser {

KTDownloadedCell::KTDownloadedCell(const std::string& reuseIdentifier, QWidget* parent)
    : platform::ui::TableViewCell(reuseIdentifier, parent) {
    layOutDownloadedCell(*this);
}

}  // namespace browser
