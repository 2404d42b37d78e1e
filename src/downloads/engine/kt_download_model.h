#pragma once
// One download as the engine and the downloads list see it, and its status.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/net/url_session.h"

enum class TaskStatus : std::int64_t {
    unknown = 0,
    gettingInfo = 1,
    downloading = 2,
    paused = 3,
    failed = 4,
    linkExpired = 5,
    validating = 6,
};

// Exactly 0 to 6 convert; any other integer gives no status.
std::optional<TaskStatus> TaskStatusFromRawValue(std::int64_t value);
inline std::int64_t TaskStatusRawValue(TaskStatus status) { return static_cast<std::int64_t>(status); }
// The text the row shows; a value outside the table shows the gettingInfo text.
const std::string& statusText(TaskStatus status);

struct FileSize {
    float size = 0;
    std::string unit;
};

struct RemainingTime {
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
};

struct Speed {
    float speed = 0;
    std::string unit;  // per second
};

// Records have no key: two records are the same only when they are the same object.
class KTDownloadModel {
public:
    KTDownloadModel() = default;
    KTDownloadModel(std::string fileName, std::string fileURL, std::string destinationPath);
    KTDownloadModel(const KTDownloadModel&) = delete;
    KTDownloadModel& operator=(const KTDownloadModel&) = delete;

    std::optional<std::string> fileName;
    std::optional<std::string> fileURL;
    TaskStatus status = TaskStatus::gettingInfo;
    std::optional<FileSize> file;
    std::optional<FileSize> downloadedFile;
    std::optional<RemainingTime> remainingTime;
    std::optional<Speed> speed;
    float progress = 0;
    std::shared_ptr<platform::net::URLSessionDownloadTask> task;
    std::shared_ptr<platform::net::URLSessionDataTask> validationDataTask;
    std::optional<std::chrono::steady_clock::time_point> startTime;
    // The bytes the transfer had written when startTime was set: the speed counts only what came
    // after, so that a resumed, retried or restored download is not credited with its earlier bytes.
    std::int64_t startBytesWritten = 0;
    std::optional<platform::Bytes> resumeData;
    std::string destinationPath;  // "" stands for the Documents folder
};
