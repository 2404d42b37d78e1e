/*
 * Maps raw status numbers to TaskStatus and gives each status its display text.
 */
#include "downloads/engine/kt_download_model.h"

#include <array>

std::optional<TaskStatus> TaskStatusFromRawValue(std::int64_t value) {
    // Only 0 to 6 are statuses; any other number gives nullopt.
    if (value < 0 || value > 6) return std::nullopt;
    return static_cast<TaskStatus>(value);
}

const std::string& statusText(TaskStatus status) {
    static const std::array<std::string, 7> texts = {
        "غير معروف", "جاري جلب البيانات", "جاري التحميل", "متوقف", "فشل", "توقف عن العمل", "جاري التحقق",
    };
    const auto raw = TaskStatusRawValue(status);
    // A raw value outside the table shows the text of gettingInfo instead of reading past the
    // array.
    if (raw < 0 || raw > 6) return texts[static_cast<size_t>(TaskStatus::gettingInfo)];
    return texts[static_cast<size_t>(raw)];
}

KTDownloadModel::KTDownloadModel(std::string name, std::string url, std::string destination)
    : fileName(std::move(name)), fileURL(std::move(url)), destinationPath(std::move(destination)) {}
