#pragma once
// The download engine: a background transfer session and the ordered list of
// download records that the downloads list shows as rows. Every link is
// checked with RequestValidator before its transfer starts, resumes or is
// retried. Commands and callbacks run on the main thread, except the one
// callback that must deal with a finished file before the session removes it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "downloads/engine/download_queue.h"
#include "downloads/engine/kt_download_model.h"
#include "platform/core/error.h"
#include "platform/core/url.h"
#include "platform/net/url_request.h"
#include "platform/net/url_session.h"

inline constexpr char kFolderDoesNotExistErrorDomain[] = "FolderDoesNotExist";

// Reports of the download manager. The first two are required; the others are
// optional: their default bodies tell the manager that the delegate does not
// implement them, so the manager treats them as absent (and, for the
// destination-missing report, falls back to the failed report).
class DownloadManagerDelegate {
public:
    virtual ~DownloadManagerDelegate() = default;

    virtual void downloadRequestDidUpdateProgress(const KTDownloadModelPtr& model, std::int64_t index) = 0;
    virtual void downloadRequestDidPopulatedInterruptedTasks(const std::vector<KTDownloadModelPtr>& models) = 0;

    virtual void downloadRequestStarted(const KTDownloadModelPtr&, std::int64_t) { notImplemented(); }
    virtual void downloadRequestDidPaused(const KTDownloadModelPtr&, std::int64_t) { notImplemented(); }
    virtual void downloadRequestDidResumed(const KTDownloadModelPtr&, std::int64_t) { notImplemented(); }
    virtual void downloadRequestCanceled(const KTDownloadModelPtr&, std::int64_t) { notImplemented(); }
    virtual void downloadRequestFinished(const KTDownloadModelPtr&, std::int64_t) { notImplemented(); }
    virtual void downloadRequestDidFailedWithError(const platform::Error&, const KTDownloadModelPtr&, std::int64_t) {
        notImplemented();
    }
    virtual void downloadRequestDidDetectedInvalidLinkWithIndex(std::int64_t) { notImplemented(); }
    // Sent on the session's thread; the temporary file at `location` is removed
    // when this returns, so move or copy it before returning. The record's fields
    // are read through DownloadManager::valuesOfRecord here.
    virtual void downloadRequestDestinationDoestNotExists(const KTDownloadModelPtr&, std::int64_t,
                                                          const platform::URL& /*location*/) {
        notImplemented();
    }

protected:
    // Called by the default bodies of the optional reports.
    static void notImplemented();
};

// The figures of one progress report.
struct DownloadProgressFigures {
    std::optional<RemainingTime> remainingTime;  // absent when the total is unknown
    std::optional<FileSize> file;                // absent when the total is unknown
    FileSize downloadedFile;
    Speed speed;
    float progress = 0;
};

class DownloadManager : public platform::net::URLSessionDelegate,
                        public DownloadQueue,
                        public std::enable_shared_from_this<DownloadManager> {
public:
    using CompletionHandler = std::function<void()>;

    static constexpr std::int64_t TaskDescFileNameIndex = 0;
    static constexpr std::int64_t TaskDescFileURLIndex = 1;
    static constexpr std::int64_t TaskDescFileDestinationIndex = 2;
    static constexpr double kRequestTimeoutInterval = 60.0;
    // Transfers to one host that run at the same time (the session's default is 6).
    static constexpr int kMaximumConnectionsPerHost = 32;

    // Makes the session and restores the records of its pending transfers
    // (blocking until the session has listed them). No report is sent for
    // restored records. Main thread.
    static std::shared_ptr<DownloadManager> create(
        const std::string& sessionIdentifier, std::weak_ptr<DownloadManagerDelegate> delegate,
        std::optional<platform::net::URLSessionConfiguration> configuration = std::nullopt,
        CompletionHandler completionHandler = {});

    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;
    ~DownloadManager() override = default;

    // One record per row, in row order. Main thread.
    const std::vector<KTDownloadModelPtr>& downloadingArray() const override { return downloadingArray_; }
    const std::shared_ptr<platform::net::URLSession>& sessionManager() const { return sessionManager_; }
    std::weak_ptr<DownloadManagerDelegate> delegate;

    // Commands; main thread. A destination "" stands for the Documents folder.
    void addDownloadTask(const std::string& fileName, const std::string& fileURL);
    void addDownloadTask(const std::string& fileName, const std::string& fileURL, const std::string& destinationPath);
    void addDownloadTask(const std::string& fileName, const platform::net::URLRequest& request);
    void addDownloadTask(const std::string& fileName, platform::net::URLRequest request,
                         const std::string& destinationPath);
    void pauseDownloadTaskAtIndex(std::int64_t index) override;
    void resumeDownloadTaskAtIndex(std::int64_t index) override;
    void retryDownloadTaskAtIndex(std::int64_t index);
    void cancelTaskAtIndex(std::int64_t index);

    // Shows a local notification, only while the application is in the background.
    void presentNotificationForDownload(const std::string& action, const std::string& notifBody);

    // The text kept in each transfer task: file name, link and destination
    // joined by ",". Inside a field "%" is written "%25" and "," "%2C", so that
    // names and links holding a comma come back whole.
    static std::string encodeTaskDescription(const std::string& fileName, const std::string& fileURL,
                                             const std::string& destinationPath);
    // The fields of a description, split at every ",".
    static std::vector<std::string> decodeTaskDescription(const std::string& description);

    // The arithmetic of a progress report: W and E are the event's totals,
    // received and expected the task's own counters. The speed is what was
    // written since the measurement began (when W had reached writtenAtStart)
    // over the seconds since then; a W below writtenAtStart is a transfer that
    // started over, and all of it counts.
    static DownloadProgressFigures progressFigures(std::int64_t totalBytesWritten,
                                                   std::int64_t totalBytesExpectedToWrite, std::int64_t received,
                                                   std::int64_t expected, float elapsedSeconds,
                                                   std::int64_t writtenAtStart = 0);

    // Session events (the session's thread).
    void didWriteData(platform::net::URLSession&, const std::shared_ptr<platform::net::URLSessionDownloadTask>&,
                      std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                      std::int64_t totalBytesExpectedToWrite) override;
    void didFinishDownloadingToURL(platform::net::URLSession&,
                                   const std::shared_ptr<platform::net::URLSessionDownloadTask>&,
                                   const platform::URL& location) override;
    void didCompleteWithError(platform::net::URLSession&, const std::shared_ptr<platform::net::URLSessionTask>&,
                              const std::optional<platform::Error>&) override;
    void URLSessionDidFinishEventsForBackgroundURLSession(platform::net::URLSession&) override;
    void didBecomeInvalidWithError(platform::net::URLSession&, const std::optional<platform::Error>&) override;

    // Gives a record the name and folder its file got, in a turn of the main
    // queue and under the records' lock (a transfer's thread reads them);
    // queued before the completion of the same transfer. Any thread.
    void renameRecordOnMain(const KTDownloadModelPtr& model, const std::string& fileName,
                            const std::string& destinationPath);

    // A record's name, link and folder as they are now, read under the records' lock: what a report
    // sent on the session's thread may read of its record. Any thread.
    struct RecordValues {
        std::optional<std::string> fileName;
        std::optional<std::string> fileURL;
        std::string destinationPath;
    };
    RecordValues valuesOfRecord(const KTDownloadModelPtr& model) const;

private:
    DownloadManager() = default;

    static std::optional<platform::net::URLRequest> requestFromLink(const std::optional<std::string>& link);
    std::vector<std::shared_ptr<platform::net::URLSessionDownloadTask>> fetchPendingTasks();
    void restorePendingTasks();

    std::optional<std::int64_t> indexOf(const KTDownloadModelPtr& model) const;
    KTDownloadModelPtr modelForTask(const platform::net::URLSessionTask* task) const;
    KTDownloadModelPtr modelAt(std::int64_t index) const;
    void append(const KTDownloadModelPtr& model);
    void remove(const KTDownloadModelPtr& model);
    void setTask(const KTDownloadModelPtr& model, std::shared_ptr<platform::net::URLSessionDownloadTask> task);
    std::shared_ptr<platform::net::URLSessionDownloadTask> rebuildTask(const std::optional<platform::Bytes>& resumeData,
                                                                       const std::optional<std::string>& link,
                                                                       const std::string& description);

    // Starts the link check of a record, which holds it. A check that cannot
    // start fails, on the main queue, like a check whose request failed. The
    // outcome counts only while the record still waits for this very check: a
    // pause, a cancel or a newer check made before it reached the main queue
    // takes its place, also when the check had already ended on the session's
    // thread (its cancel then comes too late to stop it).
    std::shared_ptr<platform::net::URLSessionDataTask> startCheck(
        const platform::net::URLRequest& request, const KTDownloadModelPtr& model,
        const std::function<void(const std::optional<platform::Error>&)>& outcome);
    void onStartValidated(const std::optional<platform::Error>& error, const KTDownloadModelPtr& model,
                          const std::shared_ptr<platform::net::URLSessionDownloadTask>& task);
    void onResumeValidated(const std::optional<platform::Error>& error, const KTDownloadModelPtr& model);
    void checkAgain(std::int64_t index, bool isResume);
    void reviveEndedTask(const KTDownloadModelPtr& model);

    void updateProgress(const std::shared_ptr<platform::net::URLSessionDownloadTask>& task,
                        std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite);
    void moveDownloadedFile(const std::shared_ptr<platform::net::URLSessionDownloadTask>& task,
                            const platform::URL& location);
    // A finished file whose destination refused it goes into the Documents
    // folder; when that refuses it too, the record holds it and fails.
    void keepElsewhere(const std::shared_ptr<platform::net::URLSessionDownloadTask>& task, const std::string& source,
                       const std::string& fileName, const platform::Error& error, const KTDownloadModelPtr& model,
                       bool documentsRefused);
    void reportFailureOnMain(const platform::Error& error, const KTDownloadModelPtr& model);
    void handleTaskCompletion(const std::shared_ptr<platform::net::URLSessionTask>& task,
                              const std::optional<platform::Error>& error);

    // Runs the report on the delegate, if there is one.
    void send(const std::function<void(DownloadManagerDelegate&)>& report) const;
    // Runs an optional report; false when the delegate does not implement it (or is absent).
    bool sendOptional(const std::function<void(DownloadManagerDelegate&)>& report) const;

    std::shared_ptr<platform::net::URLSession> sessionManager_;
    CompletionHandler backgroundSessionCompletionHandler_;
    std::vector<KTDownloadModelPtr> downloadingArray_;
    // Guards every change of downloadingArray_ and every write of a record's
    // task (main thread), and the finish step's lookup (session thread). Never
    // held while waiting for anything else.
    mutable std::mutex arrayLock_;
};
