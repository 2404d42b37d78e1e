/*
 * Builds the texts of a download row from one record and sets them into the outlets that are
 * connected. A missing size, speed or remaining time shows the loading text in its place.
 */
#include "downloads/screens/kt_downloading_cell.h"

#include <charconv>
#include "platform/ui/table_view_cell.h"

namespace {

constexpr char kLoading[] = "جاري تحميل البيانات";

// An absent size reads as the loading text; otherwise the size has two decimals and its unit, e.g.
// 1.5 with "MB" gives "1.50 MB".
std::string sizeText(const std::optional<FileSize>& size) {
    if (!size) return kLoading;
    return KTDownloadingCell::twoDecimals(size->size) + " " + size->unit;
}

}  // namespace

KTDownloadingCell::KTDownloadingCell(const std::string& reuseIdentifier, QWidget* parent)
    : platform::ui::TableViewCell(reuseIdentifier, parent) {}

std::string KTDownloadingCell::twoDecimals(double value) {
    char buffer[400];  // room for the widest finite double in fixed notation
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    // A failed conversion gives "0.00" rather than a partial string.
    if (result.ec != std::errc()) return "0.00";
    return std::string(buffer, result.ptr);
}

std::string KTDownloadingCell::titleText(const KTDownloadModel& model) {
    return model.fileName.value_or("Unknown") + " : اسم الملف";
}

std::string KTDownloadingCell::remainingTimeText(const KTDownloadModel& model) {
    // Only a progress of exactly 1.0 takes this branch; 0.999 still shows the time.
    if (model.progress == 1.0f) return "يرجى الانتظار ...";
    if (!model.remainingTime) return kLoading;
    const auto& t = *model.remainingTime;
    std::string text;
    // Zero parts are left out: 0 h 5 min 0 s gives only the minutes part, and all zero gives an
    // empty string.
    if (t.hours >= 1) text += std::to_string(t.hours) + " ساعات ";
    if (t.minutes >= 1) text += std::to_string(t.minutes) + " دقائق ";
    if (t.seconds >= 1) text += std::to_string(t.seconds) + " ثواني";
    return text;
}

std::string KTDownloadingCell::detailsText(const KTDownloadModel& model) {
    const std::string speed =
        model.speed ? twoDecimals(model.speed->speed) + " " + model.speed->unit + "/ثانية" : kLoading;
    // Progress is a 0–1 fraction, so 0.4567 shows as 45.67%.
    const float percent = model.progress * 100;
    return "حجم الملف: " + sizeText(model.file) + "\nتم تحميل: " + sizeText(model.downloadedFile) + " (" +
           twoDecimals(percent) + "%)\nالسرعة: " + speed + "\nالوقت المتبقي: " + remainingTimeText(model) +
           "\nالحالة: " + statusText(model.status);
}

void KTDownloadingCell::configure(const KTDownloadModel& model) {
    if (lblTitle) lblTitle->setText(titleText(model));
    // Set without animation, since the row is refreshed on every progress report.
    if (progressDownload) progressDownload->setProgress(model.progress, false);
    if (lblDetails) lblDetails->setText(detailsText(model));
}
