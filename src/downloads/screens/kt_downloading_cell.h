#pragma once
// One row of the downloads list: the file name, a progress bar and five lines of details (total
// size, downloaded size with its percentage, speed, remaining time, status), all rendered from
// one download record each time the list asks.
#include <QPointer>
#include <string>

#include "downloads/engine/kt_download_model.h"
#include "platform/ui/label.h"
#include "platform/ui/progress_view.h"
#include "platform/ui/table_view_cell.h"

class KTDownloadingCell : public platform::ui::TableViewCell {
    Q_OBJECT
public:
    explicit KTDownloadingCell(const std::string& reuseIdentifier = "KTDownloadingCell", QWidget* parent = nullptr);

    // Outlets, connected by the cell's layout; any of them may be missing.
    QPointer<platform::ui::Label> lblTitle;
    QPointer<platform::ui::Label> lblDetails;
    QPointer<platform::ui::ProgressView> progressDownload;

    // Renders the record into the outlets that are connected.
    virtual void configure(const KTDownloadModel& model);

    // The texts the outlets get.
    static std::string titleText(const KTDownloadModel& model);
    static std::string detailsText(const KTDownloadModel& model);
    static std::string remainingTimeText(const KTDownloadModel& model);
    // "%.2f" with a full stop whatever the locale.
    static std::string twoDecimals(double value);
};

// The cell's layout: a title line, a progress bar and the details label, wired to the outlets.
void layOutDownloadingCell(KTDownloadingCell& cell);
// The row height the layout needs for the title, the bar and five lines of details.
int downloadingCellRowHeight();
