/*
 * Turns the saved download method into pause and resume commands on a queue, always by row index.
 * applyQueueMode acts only when the method changes, and records it. The two step functions act
 * every time the method is "1 by 1" and keep no state.
 */
#include "downloads/engine/download_queue_policy.h"

#include "foundation/constants.h"

void DownloadQueuePolicy::pauseDownloadingRecordsAfterFirst(DownloadQueue& queue) {
    // The walk goes over the array as it stood when it began.
    const auto records = queue.downloadingArray();
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i]->status == TaskStatus::downloading) queue.pauseDownloadTaskAtIndex(static_cast<std::int64_t>(i));
}

bool DownloadQueuePolicy::applyQueueMode(DownloadQueue& queue, const std::string& savedMethod) {
    // The text is compared exactly. Repeating the last method sends nothing and returns false.
    if (savedMethod == savedPreferenceType) return false;
    savedPreferenceType = savedMethod;
    if (savedMethod == kDownloadPreferenceOneByOne) {
        pauseDownloadingRecordsAfterFirst(queue);
    } else {
        const auto records = queue.downloadingArray();
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i]->status == TaskStatus::paused || records[i]->status == TaskStatus::failed)
                queue.resumeDownloadTaskAtIndex(static_cast<std::int64_t>(i));
    }
    return true;
}

void DownloadQueuePolicy::runOneAtATimeStep(DownloadQueue& queue, const std::string& savedMethod) {
    if (savedMethod == kDownloadPreferenceOneByOne) pauseDownloadingRecordsAfterFirst(queue);
}

bool DownloadQueuePolicy::runAfterRemovalStep(DownloadQueue& queue, const std::string& savedMethod) {
    if (savedMethod != kDownloadPreferenceOneByOne || queue.downloadingArray().empty()) return false;
    queue.resumeDownloadTaskAtIndex(0);
    return true;
}
