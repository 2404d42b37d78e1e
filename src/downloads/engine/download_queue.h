#pragma once
// The records of the downloads in row order, with the two commands that hold a transfer back or let
// it go on: what the queue policy reads and sends. The download manager is the real one.
#include <cstdint>
#include <memory>
#include <vector>

#include "downloads/engine/kt_download_model.h"

using KTDownloadModelPtr = std::shared_ptr<KTDownloadModel>;

class DownloadQueue {
public:
    virtual ~DownloadQueue() = default;

    // One record per row, in row order. Main thread.
    virtual const std::vector<KTDownloadModelPtr>& downloadingArray() const = 0;
    // Commands by row; an index outside the array does nothing. They change statuses and never
    // remove a record. Main thread.
    virtual void pauseDownloadTaskAtIndex(std::int64_t index) = 0;
    virtual void resumeDownloadTaskAtIndex(std::int64_t index) = 0;
};
