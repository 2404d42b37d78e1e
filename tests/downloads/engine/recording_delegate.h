/*
 * Records every report a download manager sends as one text line, in arrival order, so tests can
 * compare the sequence through calls(), last() and count(). Each optional override checks
 * `missing` first. If the report's name is there, it hands the report to the base delegate;
 * otherwise it appends a line built from the index and a status, file name or error. The lines are
 * kept under a mutex because reports can come from other threads. Two atomic flags track threads:
 * whether any report other than destination-missing was recorded off the main thread, and on which
 * thread the latest destination-missing report ran.
 */
#pragma once
// A download-manager delegate that writes every report it gets as one line
// ("started 0 validating", "failed 1 InvalidLink 404", ...). Optional reports
// named in `missing` are left unimplemented.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "downloads/engine/download_manager.h"
#include "platform/dispatch/dispatch.h"

class RecordingDelegate : public DownloadManagerDelegate {
public:
    // Holds report names such as "started", "failed" or "destinationMissing". A named report falls
    // through to the base delegate and leaves no line. The progress and populated reports never
    // consult this set, so naming them has no effect.
    std::set<std::string> missing;
    // When set, the destination-missing report moves the file here.
    std::string rescuePath;

    // Returns a copy taken under the lock, so the test can inspect it while reports keep arriving.
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_);
        return calls_;
    }
    std::string last() const {
        std::lock_guard lock(m_);
        // Yields an empty string when nothing has been recorded yet.
        return calls_.empty() ? "" : calls_.back();
    }
    size_t count() const {
        std::lock_guard lock(m_);
        return calls_.size();
    }
    void clear() {
        std::lock_guard lock(m_);
        calls_.clear();
    }
    // Every report but the destination-missing one must arrive on the main thread.
    bool offMainThread() const { return offMain_; }
    // Starts true and is overwritten by each destination-missing report, so it reflects only the
    // latest one.
    bool destinationReportOnMainThread() const { return destinationOnMain_; }

    void downloadRequestDidUpdateProgress(const KTDownloadModelPtr& m, std::int64_t i) override {
        // For example, index 3 and a model whose status raw value is 2 give "progress 3
        // downloading".
        add("progress " + std::to_string(i) + " " + statusName(m));
    }
    void downloadRequestDidPopulatedInterruptedTasks(const std::vector<KTDownloadModelPtr>& all) override {
        add("populated " + std::to_string(all.size()));
    }
    void downloadRequestStarted(const KTDownloadModelPtr& m, std::int64_t i) override {
        if (skip("started")) return DownloadManagerDelegate::downloadRequestStarted(m, i);
        add("started " + std::to_string(i) + " " + statusName(m));
    }
    void downloadRequestDidPaused(const KTDownloadModelPtr& m, std::int64_t i) override {
        if (skip("paused")) return DownloadManagerDelegate::downloadRequestDidPaused(m, i);
        add("paused " + std::to_string(i) + " " + statusName(m));
    }
    void downloadRequestDidResumed(const KTDownloadModelPtr& m, std::int64_t i) override {
        if (skip("resumed")) return DownloadManagerDelegate::downloadRequestDidResumed(m, i);
        add("resumed " + std::to_string(i) + " " + statusName(m));
    }
    void downloadRequestCanceled(const KTDownloadModelPtr& m, std::int64_t i) override {
        if (skip("canceled")) return DownloadManagerDelegate::downloadRequestCanceled(m, i);
        add("canceled " + std::to_string(i));
    }
    void downloadRequestFinished(const KTDownloadModelPtr& m, std::int64_t i) override {
        if (skip("finished")) return DownloadManagerDelegate::downloadRequestFinished(m, i);
        // A model without a file name is written as "?".
        add("finished " + std::to_string(i) + " " + m->fileName.value_or("?"));
    }
    void downloadRequestDidFailedWithError(const platform::Error& e, const KTDownloadModelPtr& m,
                                           std::int64_t i) override {
        if (skip("failed")) return DownloadManagerDelegate::downloadRequestDidFailedWithError(e, m, i);
        add("failed " + std::to_string(i) + " " + e.domain + " " + std::to_string(e.code));
    }
    void downloadRequestDidDetectedInvalidLinkWithIndex(std::int64_t i) override {
        if (skip("invalidLink")) return DownloadManagerDelegate::downloadRequestDidDetectedInvalidLinkWithIndex(i);
        add("invalidLink " + std::to_string(i));
    }
    void downloadRequestDestinationDoestNotExists(const KTDownloadModelPtr& m, std::int64_t i,
                                                  const platform::URL& location) override {
        if (skip("destinationMissing"))
            return DownloadManagerDelegate::downloadRequestDestinationDoestNotExists(m, i, location);
        // Captured before the rename and the line are added, so the flag is already set by the
        // time a test sees the line.
        destinationOnMain_ = platform::dispatch::isMainThread();
        // The file is moved while the report is still running, before it returns. An empty
        // rescuePath leaves the file where it is.
        if (!rescuePath.empty()) std::rename(location.path().c_str(), rescuePath.c_str());
        // fromSession exempts this report from the off-main check in add().
        add("destinationMissing " + std::to_string(i), /*fromSession=*/true);
    }

    static std::string statusName(const KTDownloadModelPtr& m) {
        static const char* names[] = {"unknown", "gettingInfo", "downloading", "paused",
                                      "failed",  "linkExpired", "validating"};
        // The raw status value indexes the table directly, so the table's order must follow the
        // raw values.
        return names[TaskStatusRawValue(m->status)];
    }

private:
    bool skip(const std::string& name) const { return missing.count(name) > 0; }
    void add(const std::string& line, bool fromSession = false) {
        // The flag is set before the lock is taken and is never reset, not even by clear(), so one
        // off-main report marks the whole run.
        if (!fromSession && !platform::dispatch::isMainThread()) offMain_ = true;
        std::lock_guard lock(m_);
        calls_.push_back(line);
    }
    mutable std::mutex m_;
    std::vector<std::string> calls_;
    // Both flags are atomic because reports write them from any thread while the test reads them
    // without the lock.
    std::atomic<bool> offMain_{false};
    std::atomic<bool> destinationOnMain_{true};
};
