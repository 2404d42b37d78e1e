#pragma once
// How downloads share the line: the download method "All" lets every transfer run at once, "1 by 1"
// only the transfer of the first row. The policy turns the saved method into pause and resume
// commands to the queue: once when the method changes, and again after every progress report and
// every removal while it is "1 by 1". The downloads list calls it and reloads its table when told.
#include <string>

#include "downloads/engine/download_queue.h"

class DownloadQueuePolicy {
public:
    explicit DownloadQueuePolicy(std::string applied = {}) : savedPreferenceType(std::move(applied)) {}

    // The download method applied last ("All" or "1 by 1").
    std::string savedPreferenceType;

    // Applies `savedMethod` when it differs from the one applied last (exact text): "1 by 1" pauses
    // every downloading record after the first; any other method resumes every paused or failed
    // record. True when it applied it (the table is to be reloaded); false when it sent nothing.
    bool applyQueueMode(DownloadQueue& queue, const std::string& savedMethod);
    // After each progress report: "1 by 1" pauses every downloading record after the first. Nothing
    // is resumed and the method applied last is left as it is.
    static void runOneAtATimeStep(DownloadQueue& queue, const std::string& savedMethod);
    // After a record has gone: "1 by 1" resumes the first record, if any. True when it did (the
    // table is to be reloaded).
    static bool runAfterRemovalStep(DownloadQueue& queue, const std::string& savedMethod);

private:
    static void pauseDownloadingRecordsAfterFirst(DownloadQueue& queue);
};
