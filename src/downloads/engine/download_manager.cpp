/*
 * Keeps the list of download records for a background URL session and tells a delegate what
 * happens to them. A new download first passes a request check, and only then is its session task
 * resumed. Session callbacks come in on the session's thread: progress and completion are posted
 * to the main queue, while the finished file is moved on the session's thread. Records live in
 * downloadingArray_, guarded by arrayLock_, and callbacks find a record by comparing task
 * pointers. Each task's description carries its record's name, link and destination, so a restore
 * can rebuild the records from the session's pending tasks. A failed download keeps its record,
 * with a task rebuilt from resume data or from the link, so that it can be retried.
 */
#include "downloads/engine/download_manager.h"

#include <cmath>
#include <limits>

#include "downloads/engine/file_delivery.h"
#include "downloads/engine/held_data.h"
#include "downloads/engine/request_validator.h"
#include "foundation/kt_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/core/path.h"
#include "platform/log/log.h"
#include "platform/net/url_errors.h"
#include "platform/store/app_config.h"
#include "platform/system/application.h"
#include "platform/system/local_notification.h"

using platform::Error;
using platform::net::URLRequest;
using platform::net::URLSessionDownloadTask;
using platform::net::URLSessionTask;
using Clock = std::chrono::steady_clock;

namespace {

// Set by a delegate method that does not handle a report. It is thread_local, so reports sent on
// different threads do not see each other's flag.
thread_local bool tNotImplemented = false;

// A record's index in the array as the callbacks take it.
std::int64_t asIndex(size_t i) { return static_cast<std::int64_t>(i); }

// The speed of the record is measured from now, over the bytes its transfer writes from now on.
void startMeasuring(KTDownloadModel& model) {
    // Speed is later figured as the bytes written since this count, divided by the time since this
    // moment. A record without a task starts from 0.
    model.startTime = Clock::now();
    model.startBytesWritten = model.task ? model.task->countOfBytesReceived() : 0;
}

}  // namespace

// sendOptional clears the flag, makes the call, and then reads the flag to learn whether the
// delegate handled the report.
void DownloadManagerDelegate::notImplemented() { tNotImplemented = true; }

// ---------------------------------------------------------------------------
// Creation and restore

std::shared_ptr<DownloadManager> DownloadManager::create(
    const std::string& sessionIdentifier, std::weak_ptr<DownloadManagerDelegate> delegate,
    std::optional<platform::net::URLSessionConfiguration> configuration, CompletionHandler completionHandler) {
    // The manager is owned by a shared_ptr before weak_from_this is called, because without that
    // owner the weak pointers that every callback captures would be empty.
    std::shared_ptr<DownloadManager> manager(new DownloadManager());
    manager->delegate = std::move(delegate);
    auto config = configuration;
    if (!config) {
        // Only the default background configuration gets the per-host limit; a configuration
        // passed in is used as given.
        config =
            platform::net::URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(sessionIdentifier);
        // "All at once" means every download runs, also when all come from one host.
        config->httpMaximumConnectionsPerHost = kMaximumConnectionsPerHost;
    }
    manager->sessionManager_ = platform::net::URLSession::sessionWithConfiguration(*config, manager->weak_from_this());
    // Without a session there is nothing to restore, and addDownloadTask and the other commands
    // that need the session return at once because sessionManager_ is null.
    if (manager->sessionManager_)
        manager->restorePendingTasks();
    else
        platform::log::debug("session manager could not be created for " + sessionIdentifier);
    {
        std::lock_guard lock(manager->arrayLock_);
        // Stored under the lock because URLSessionDidFinishEventsForBackgroundURLSession reads it
        // under the same lock.
        manager->backgroundSessionCompletionHandler_ = std::move(completionHandler);
    }
    return manager;
}

std::vector<std::shared_ptr<URLSessionDownloadTask>> DownloadManager::fetchPendingTasks() {
    struct Answer {
        platform::dispatch::Semaphore semaphore{0};
        std::vector<std::shared_ptr<URLSessionDownloadTask>> tasks;
    };
    // The answer is shared, so the copy held by the completion handler stays valid however late
    // the handler runs.
    auto answer = std::make_shared<Answer>();
    sessionManager_->getTasksWithCompletionHandler(
        [answer](auto /*data*/, auto /*upload*/, std::vector<std::shared_ptr<URLSessionDownloadTask>> downloads) {
            answer->tasks = std::move(downloads);
            answer->semaphore.signal();
        });
    // Blocks the calling thread until the completion handler has stored the tasks and signalled.
    answer->semaphore.wait();
    std::string printed = "(";
    for (size_t i = 0; i < answer->tasks.size(); ++i) {
        if (i) printed += ", ";
        printed += answer->tasks[i]->description();
    }
    printed += ")";
    platform::log::debug("KTDownloadManager: pending tasks " + printed);
    return answer->tasks;
}

void DownloadManager::restorePendingTasks() {
    for (const auto& task : fetchPendingTasks()) {
        const auto fields = decodeTaskDescription(task->taskDescription());
        // A task whose description decodes to fewer than three fields gives no record.
        if (fields.size() < 3) continue;
        auto model = std::make_shared<KTDownloadModel>(fields[TaskDescFileNameIndex], fields[TaskDescFileURLIndex],
                                                       fields[TaskDescFileDestinationIndex]);
        model->task = task;
        startMeasuring(*model);
        // A running task becomes downloading and a suspended one paused. Any other state
        // (completed, canceling) becomes failed, and reviveEndedTask later replaces that task when
        // the record is resumed.
        switch (task->state()) {
            case platform::net::TaskState::running:
                model->status = TaskStatus::downloading;
                break;
            case platform::net::TaskState::suspended:
                model->status = TaskStatus::paused;
                break;
            default:
                model->status = TaskStatus::failed;
                break;
        }
        append(model);
    }
}

// ---------------------------------------------------------------------------
// Task description

namespace {

// Percent signs are escaped as well as commas, so that a literal "%2C" in a name survives the
// round trip. For example, "a,b%" becomes "a%2Cb%25".
std::string escapeField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        if (c == '%')
            out += "%25";
        else if (c == ',')
            out += "%2C";
        else
            out.push_back(c);
    }
    return out;
}

// Undoes escapeField only: any other "%" sequence stays as written.
std::string unescapeField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // A "%" needs two characters after it to be decoded; a "%" at the end, or one followed by
        // a single character, is copied as it stands.
        if (field[i] == '%' && i + 2 < field.size()) {
            const std::string_view code = field.substr(i + 1, 2);
            if (code == "25") {
                out.push_back('%');
                i += 2;
                continue;
            }
            // Lower case is accepted on the way back, although escapeField writes only upper case.
            if (code == "2C" || code == "2c") {
                out.push_back(',');
                i += 2;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

}  // namespace

std::string DownloadManager::encodeTaskDescription(const std::string& fileName, const std::string& fileURL,
                                                   const std::string& destinationPath) {
    // Fields are joined in the order name, link, destination; decoding reads them back through the
    // TaskDesc…Index constants, so that order must match.
    return escapeField(fileName) + "," + escapeField(fileURL) + "," + escapeField(destinationPath);
}

std::vector<std::string> DownloadManager::decodeTaskDescription(const std::string& description) {
    std::vector<std::string> fields;
    // An empty description gives no fields, rather than one empty field.
    if (description.empty()) return fields;  // no description, no fields
    size_t start = 0;
    for (;;) {
        const size_t comma = description.find(',', start);
        // At the last field comma is npos, so comma - start wraps around and substr takes the rest
        // of the string. For example, "a,b" gives "a" and "b", while "a," gives "a" and "".
        fields.push_back(unescapeField(std::string_view(description).substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

// ---------------------------------------------------------------------------
// The array and its guard

std::optional<std::int64_t> DownloadManager::indexOf(const KTDownloadModelPtr& model) const {
    std::lock_guard lock(arrayLock_);
    for (size_t i = 0; i < downloadingArray_.size(); ++i)
        if (downloadingArray_[i] == model) return asIndex(i);
    return std::nullopt;
}

KTDownloadModelPtr DownloadManager::modelForTask(const URLSessionTask* task) const {
    std::lock_guard lock(arrayLock_);
    // Compared by raw pointer, because session callbacks hand over the task in their own
    // shared_ptr, whose type may be the base URLSessionTask.
    for (const auto& model : downloadingArray_)
        if (model->task && model->task.get() == task) return model;
    return nullptr;
}

KTDownloadModelPtr DownloadManager::modelAt(std::int64_t index) const {
    std::lock_guard lock(arrayLock_);
    // An index that is negative or past the end gives null, so a command for a stale row does
    // nothing.
    if (index < 0 || index >= asIndex(downloadingArray_.size())) return nullptr;
    return downloadingArray_[static_cast<size_t>(index)];
}

void DownloadManager::append(const KTDownloadModelPtr& model) {
    std::lock_guard lock(arrayLock_);
    downloadingArray_.push_back(model);
}

void DownloadManager::remove(const KTDownloadModelPtr& model) {
    std::lock_guard lock(arrayLock_);
    for (auto it = downloadingArray_.begin(); it != downloadingArray_.end(); ++it) {
        if (*it == model) {
            downloadingArray_.erase(it);
            return;
        }
    }
}

void DownloadManager::setTask(const KTDownloadModelPtr& model, std::shared_ptr<URLSessionDownloadTask> task) {
    std::lock_guard lock(arrayLock_);
    // The task is swapped under the lock, because modelForTask and moveDownloadedFile read
    // model->task under it, the latter on the session's thread.
    model->task = std::move(task);
}

// ---------------------------------------------------------------------------
// Reports

void DownloadManager::send(const std::function<void(DownloadManagerDelegate&)>& report) const {
    // A report sent while the delegate is gone is dropped.
    if (auto d = delegate.lock()) report(*d);
}

bool DownloadManager::sendOptional(const std::function<void(DownloadManagerDelegate&)>& report) const {
    auto d = delegate.lock();
    if (!d) return false;
    // The flag is cleared both before and after the call, so a stale value from an earlier report
    // cannot mark this one as not implemented.
    tNotImplemented = false;
    report(*d);
    const bool implemented = !tNotImplemented;
    tNotImplemented = false;
    return implemented;
}

// ---------------------------------------------------------------------------
// Commands

std::optional<URLRequest> DownloadManager::requestFromLink(const std::optional<std::string>& link) {
    if (!link) return std::nullopt;
    auto url = platform::URL::fromString(*link);
    if (!url) return std::nullopt;
    // Every request built from a link gets kRequestTimeoutInterval.
    return URLRequest(*url, kRequestTimeoutInterval);
}

void DownloadManager::addDownloadTask(const std::string& fileName, const std::string& fileURL) {
    addDownloadTask(fileName, fileURL, std::string());
}

void DownloadManager::addDownloadTask(const std::string& fileName, const std::string& fileURL,
                                      const std::string& destinationPath) {
    auto request = requestFromLink(fileURL);
    if (!request) return;
    addDownloadTask(fileName, *request, destinationPath);
}

void DownloadManager::addDownloadTask(const std::string& fileName, const URLRequest& request) {
    addDownloadTask(fileName, request, std::string());
}

void DownloadManager::addDownloadTask(const std::string& fileName, URLRequest request,
                                      const std::string& destinationPath) {
    // Without a URL or without a session, no task and no record are made.
    if (!request.url || !sessionManager_) return;
    const std::string link = request.url->absoluteString();
    const auto& config = platform::AppConfig::shared();
    const std::string fileHost = config.fileHost();
    // The configured user agent is added only when the link contains the configured file host; an
    // empty host adds nothing.
    if (!fileHost.empty() && link.find(fileHost) != std::string::npos)
        request.addValue(config.userAgent(), "User-Agent");

    auto task = sessionManager_->downloadTaskWithRequest(request);
    if (!task) return;
    // This description is what lets restorePendingTasks rebuild the record after a relaunch.
    task->setTaskDescription(encodeTaskDescription(fileName, link, destinationPath));
    platform::log::debug("session manager:" + sessionManager_->description() + " url:" + link +
                         " request:" + request.description());

    auto model = std::make_shared<KTDownloadModel>(fileName, link, destinationPath);
    startMeasuring(*model);
    model->status = TaskStatus::validating;
    model->task = task;  // not yet in the array: no one else sees it
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    // The check's answer holds the manager only weakly; it holds the record and the
    // still-suspended task strongly until the answer comes.
    model->validationDataTask = startCheck(request, model, [weak, model, task](const std::optional<Error>& error) {
        if (auto self = weak.lock()) self->onStartValidated(error, model, task);
    });
    append(model);
    // The record was just appended, so the lookup finds it unless it has already been removed.
    const auto index = indexOf(model).value_or(0);
    sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestStarted(model, index); });
}

std::shared_ptr<platform::net::URLSessionDataTask> DownloadManager::startCheck(
    const URLRequest& request, const KTDownloadModelPtr& model,
    const std::function<void(const std::optional<Error>&)>& outcome) {
    // The check the record will hold; none when it cannot start.
    auto check = std::make_shared<std::shared_ptr<platform::net::URLSessionDataTask>>();
    // An answer gets through only while the record is still validating and still holds this very
    // check. A pause, which cancels the check and sets paused, or a newer check, which replaces
    // validationDataTask, silences it.
    auto current = [model, check, outcome](const std::optional<Error>& error) {
        if (model->status == TaskStatus::validating && model->validationDataTask == *check) outcome(error);
    };
    // When the validator starts no check, a generic URL error is posted to the main queue. Both
    // the holder and validationDataTask are then null and so compare equal, which means the
    // failure still reaches outcome if the record is still validating.
    if ((*check = RequestValidator::shared().validate(request, current))) return *check;
    const Error error =
        platform::net::urlError(platform::net::kURLErrorUnknown, request.url ? request.url->absoluteString() : "");
    platform::dispatch::mainAsync([current, error] { current(error); });
    return nullptr;
}

void DownloadManager::onStartValidated(const std::optional<Error>& error, const KTDownloadModelPtr& model,
                                       const std::shared_ptr<URLSessionDownloadTask>& task) {
    const auto index = indexOf(model);
    // A record removed while its check was running, for example by cancelTaskAtIndex, gets no
    // outcome.
    if (!index) {
        platform::log::debug("Index not found for model");
        return;
    }
    if (!error) {
        startMeasuring(*model);
        // The task, created suspended, starts only now, after a successful check, and speed is
        // measured from this moment.
        task->resume();
        model->status = TaskStatus::downloading;
    } else if (error->code == 404) {
        model->status = TaskStatus::linkExpired;
        sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestDidDetectedInvalidLinkWithIndex(*index); });
    } else {
        model->status = TaskStatus::failed;
        sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestDidFailedWithError(*error, model, *index); });
    }
}

void DownloadManager::pauseDownloadTaskAtIndex(std::int64_t index) {
    auto model = modelAt(index);
    // Pausing cancels the check, so its answer cannot start the transfer after the pause.
    // Measuring restarts at the pause, so a later resume reports no speed carried over from
    // before.
    if (!model || model->status == TaskStatus::paused) return;
    if (model->validationDataTask) model->validationDataTask->cancel();
    if (model->task) model->task->suspend();
    model->status = TaskStatus::paused;
    startMeasuring(*model);
    sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestDidPaused(model, index); });
}

void DownloadManager::resumeDownloadTaskAtIndex(std::int64_t index) { checkAgain(index, true); }

void DownloadManager::retryDownloadTaskAtIndex(std::int64_t index) { checkAgain(index, false); }

void DownloadManager::checkAgain(std::int64_t index, bool isResume) {
    auto model = modelAt(index);
    // Any status other than downloading (paused, failed, linkExpired, validating) starts a new
    // check.
    if (!model || model->status == TaskStatus::downloading) return;
    auto request = requestFromLink(model->fileURL);
    if (!request) return;
    model->status = TaskStatus::validating;
    // Only the newest check may answer: an older one still in flight would
    // otherwise outlive a later pause and start the transfer.
    if (model->validationDataTask) model->validationDataTask->cancel();
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    model->validationDataTask = startCheck(*request, model, [weak, model](const std::optional<Error>& error) {
        if (auto self = weak.lock()) self->onResumeValidated(error, model);
    });
    // A resume is reported at once, before the check answers; a retry is reported only through the
    // check's outcome.
    if (isResume) sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestDidResumed(model, index); });
}

void DownloadManager::onResumeValidated(const std::optional<Error>& error, const KTDownloadModelPtr& model) {
    const auto index = indexOf(model);
    if (!index) {
        platform::log::debug("Index not found for model");
        return;
    }
    if (!error) {
        // An ended task cannot be resumed, so it is replaced before resume is called.
        reviveEndedTask(model);
        if (model->task) model->task->resume();
        model->status = TaskStatus::downloading;
        startMeasuring(*model);
        // Looked up again, because reviveEndedTask may have changed the record's task.
        if (const auto now = indexOf(model))
            sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestDidResumed(model, *now); });
    } else if (error->code == 404) {
        model->status = TaskStatus::linkExpired;
        // A transfer that has already ended (cancelled by an earlier broken-link
        // answer, or found ended at a restore) has no resume data to give: the
        // record keeps what it saved before, and the report goes out at once.
        using platform::net::TaskState;
        const bool ended = !model->task || model->task->state() == TaskState::completed ||
                           model->task->state() == TaskState::canceling;
        if (ended) {
            sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestDidDetectedInvalidLinkWithIndex(*index); });
            return;
        }
        std::weak_ptr<DownloadManager> weak = weak_from_this();
        // The resume data comes back on another thread, so it is posted to the main queue before
        // the record is touched.
        model->task->cancelByProducingResumeData([weak, model](std::optional<platform::Bytes> resumeData) {
            platform::dispatch::mainAsync([weak, model, resumeData = std::move(resumeData)] {
                auto self = weak.lock();
                if (!self) return;
                // A cancel that gives no data keeps the data saved earlier.
                if (resumeData) model->resumeData = resumeData;
                if (const auto now = self->indexOf(model))
                    self->sendOptional(
                        [&](DownloadManagerDelegate& d) { d.downloadRequestDidDetectedInvalidLinkWithIndex(*now); });
            });
        });
    } else {
        model->status = TaskStatus::failed;
        sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestDidFailedWithError(*error, model, *index); });
    }
}

void DownloadManager::reviveEndedTask(const KTDownloadModelPtr& model) {
    // A transfer cancelled after a broken-link answer, or found ended at a
    // restore, cannot be started again: continue from its resume data, or
    // start over from the link, in a new task with the same description.
    using platform::net::TaskState;
    // A running or suspended task is kept as it is.
    if (model->task && model->task->state() != TaskState::completed && model->task->state() != TaskState::canceling)
        return;
    // An existing task gives its own description; without a task the description is rebuilt from
    // the record's fields.
    const std::string description =
        model->task
            ? model->task->taskDescription()
            : encodeTaskDescription(model->fileName.value_or(""), model->fileURL.value_or(""), model->destinationPath);
    // Resume data is used first and the link second. When neither gives a task, the record keeps
    // its ended task and its resume data.
    if (auto fresh = rebuildTask(model->resumeData, model->fileURL, description)) {
        model->resumeData.reset();
        setTask(model, std::move(fresh));
    }
}

void DownloadManager::cancelTaskAtIndex(std::int64_t index) {
    auto model = modelAt(index);
    if (!model) return;
    // Both the transfer and the check are cancelled, so neither can report for the record
    // afterwards.
    if (model->task) model->task->cancel();
    if (model->validationDataTask) model->validationDataTask->cancel();
    // Partial data parked with resume data (after a broken-link answer) goes
    // with the record: no task will ever take it over.
    if (model->resumeData) engine::discardResumeData(*model->resumeData);
    model->resumeData.reset();
    remove(model);
    // The report carries the index the record had before it was removed.
    sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestCanceled(model, index); });
}

void DownloadManager::presentNotificationForDownload(const std::string& action, const std::string& notifBody) {
    // Nothing is shown while the application is not in the background.
    if (platform::system::applicationState() != platform::system::ApplicationState::background) return;
    platform::system::LocalNotification notification;
    notification.alertBody = notifBody;
    notification.alertAction = action;
    notification.soundName = platform::system::kLocalNotificationDefaultSoundName;
    notification.applicationIconBadgeNumber = 1;
    platform::system::presentLocalNotificationNow(notification);
}

// ---------------------------------------------------------------------------
// Progress

DownloadProgressFigures DownloadManager::progressFigures(std::int64_t written, std::int64_t expectedToWrite,
                                                         std::int64_t received, std::int64_t expected,
                                                         float elapsedSeconds, std::int64_t writtenAtStart) {
    DownloadProgressFigures f;
    // A count below the measuring start counts in full. For example, with written 3000, start 1000
    // and 2 seconds elapsed, the speed is 1000 bytes per second.
    const std::int64_t writtenSinceStart = written >= writtenAtStart ? written - writtenAtStart : written;
    // With no time elapsed this gives infinity, or NaN when nothing was written either, and the
    // next line treats both as no speed.
    const float speed = static_cast<float>(writtenSinceStart) / elapsedSeconds;
    // A speed that is not a finite number (no time elapsed yet) counts as none.
    const bool measured = std::isfinite(speed) && speed > 0;
    // The float is clamped to the largest int64 before the cast, so a very high speed cannot
    // overflow.
    const std::int64_t wholeSpeed = measured
                                        ? static_cast<std::int64_t>(std::min<double>(
                                              speed, static_cast<double>(std::numeric_limits<std::int64_t>::max())))
                                        : 0;
    // An unknown total (-1) leaves the total size and the remaining time absent
    // and the fraction at 0, rather than showing negative figures.
    const bool totalKnown = expectedToWrite >= 0;
    if (totalKnown) {
        std::int64_t remaining = 0;
        // Continuing the example, with 11000 bytes expected the time left is (11000 - 3000) / 1000
        // = 8 seconds, which splits into 0 hours, 0 minutes, 8 seconds. Without a speed it is 0.
        if (measured && wholeSpeed > 0) remaining = (expectedToWrite - written) / wholeSpeed;
        f.remainingTime = RemainingTime{remaining / 3600, (remaining % 3600) / 60, remaining % 60};
        f.file =
            FileSize{KTUtility::calculateFileSizeInUnit(expectedToWrite), KTUtility::calculateUnit(expectedToWrite)};
    }
    f.downloadedFile = FileSize{KTUtility::calculateFileSizeInUnit(written), KTUtility::calculateUnit(written)};
    f.speed = Speed{KTUtility::calculateFileSizeInUnit(wholeSpeed), KTUtility::calculateUnit(wholeSpeed)};
    // The fraction uses the task's received and expected counts, not the written ones. When the
    // expected count is 0 or negative, progress keeps its default.
    if (expected > 0) f.progress = static_cast<float>(static_cast<double>(received) / static_cast<double>(expected));
    return f;
}

void DownloadManager::didWriteData(platform::net::URLSession&, const std::shared_ptr<URLSessionDownloadTask>& task,
                                   std::int64_t, std::int64_t totalBytesWritten,
                                   std::int64_t totalBytesExpectedToWrite) {
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    // The task is captured by value, so the main queue still has it after this callback returns.
    platform::dispatch::mainAsync([weak, task, totalBytesWritten, totalBytesExpectedToWrite] {
        if (auto self = weak.lock()) self->updateProgress(task, totalBytesWritten, totalBytesExpectedToWrite);
    });
}

void DownloadManager::updateProgress(const std::shared_ptr<URLSessionDownloadTask>& task,
                                     std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) {
    auto model = modelForTask(task.get());
    if (!model) {
        platform::log::debug("Download task not found");
        return;
    }
    const std::int64_t received = task->countOfBytesReceived();
    const std::int64_t expected = task->countOfBytesExpectedToReceive();
    // A record without a start time measures from now, which gives no elapsed time and so no
    // speed.
    const auto start = model->startTime.value_or(Clock::now());
    const float elapsed = std::chrono::duration<float>(Clock::now() - start).count();
    auto f = progressFigures(totalBytesWritten, totalBytesExpectedToWrite, received, expected, elapsed,
                             model->startBytesWritten);
    // A report that arrives when the transfer no longer runs (it was on its way when the download
    // was paused, whose start of measurement is now) or over no time at all measures no speed: the
    // record keeps the speed and time left of its last report while downloading.
    const bool measured = model->status == TaskStatus::downloading && elapsed > 0;
    if (measured) model->remainingTime = f.remainingTime;
    model->file = f.file;
    model->downloadedFile = f.downloadedFile;
    if (measured) model->speed = f.speed;
    model->progress = f.progress;
    // The record may have been removed between the post and now; in that case nothing is reported.
    if (const auto index = indexOf(model))
        send([&](DownloadManagerDelegate& d) { d.downloadRequestDidUpdateProgress(model, *index); });
}

// ---------------------------------------------------------------------------
// Finish: the file leaves the session's temporary place (session's thread)

void DownloadManager::didFinishDownloadingToURL(platform::net::URLSession&,
                                                const std::shared_ptr<URLSessionDownloadTask>& task,
                                                const platform::URL& location) {
    // The move happens here on the session's thread, before this callback returns, and not on the
    // main queue.
    moveDownloadedFile(task, location);
}

void DownloadManager::reportFailureOnMain(const Error& error, const KTDownloadModelPtr& model) {
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    // The index is looked up on the main queue, when the report is sent, and not when the failure
    // was found.
    platform::dispatch::mainAsync([weak, error, model] {
        auto self = weak.lock();
        if (!self) return;
        if (const auto index = self->indexOf(model))
            self->sendOptional(
                [&](DownloadManagerDelegate& d) { d.downloadRequestDidFailedWithError(error, model, *index); });
    });
}

void DownloadManager::moveDownloadedFile(const std::shared_ptr<URLSessionDownloadTask>& task,
                                         const platform::URL& location) {
    KTDownloadModelPtr model;
    std::string fileName, destinationPath;
    std::int64_t index = 0;
    {
        // Name and destination are copied under the lock, because renameRecordOnMain writes them
        // on the main thread under the same lock.
        std::lock_guard lock(arrayLock_);
        for (size_t i = 0; i < downloadingArray_.size(); ++i) {
            const auto& m = downloadingArray_[i];
            if (m->task && m->task.get() == task.get()) {
                model = m;
                index = asIndex(i);
                break;
            }
        }
        // With no matching record, or a record without a name, the file is left where the session
        // put it.
        if (!model || !model->fileName) return;
        fileName = *model->fileName;
        destinationPath = model->destinationPath;
    }
    const std::string source = location.path();
    const std::string folder = destinationPath.empty() ? KTUtility::baseFilePath() : destinationPath;

    if (!engine::pathExists(folder)) {
        // A delegate that handles this report takes over the file, and the manager does nothing
        // more. Otherwise the file goes to the base folder with a 404 error.
        if (sendOptional([&](DownloadManagerDelegate& d) {
                d.downloadRequestDestinationDoestNotExists(model, index, location);
            }))
            return;
        keepElsewhere(task, source, fileName,
                      Error(kFolderDoesNotExistErrorDomain, 404, "Destination folder does not exists"), model, false);
        return;
    }

    platform::log::debug("directory path = " +
                         platform::path::appendingPathComponent(folder, engine::safeFileName(fileName)));
    // deliverFile may give the file a different name when the wanted one is taken.
    const auto delivered = engine::deliverFile(source, folder, fileName);
    if (!delivered.error) {
        // A name taken meanwhile gave the file a collision-free name: the record follows it.
        if (delivered.fileName != fileName) renameRecordOnMain(model, delivered.fileName, destinationPath);
        return;
    }
    platform::log::debug("Error while moving downloaded file to destination path:" + delivered.error->description);
    // When the folder that refused the file was already the base folder, keepElsewhere does not
    // try that folder a second time.
    keepElsewhere(task, source, fileName, *delivered.error, model, folder == KTUtility::baseFilePath());
}

void DownloadManager::keepElsewhere(const std::shared_ptr<URLSessionDownloadTask>& task, const std::string& source,
                                    const std::string& fileName, const Error& error, const KTDownloadModelPtr& model,
                                    bool documentsRefused) {
    if (!documentsRefused) {
        const auto kept = engine::deliverFile(source, KTUtility::baseFilePath(), fileName);
        if (!kept.error) {
            reportFailureOnMain(error, model);
            renameRecordOnMain(model, kept.fileName, "");
            return;
        }
    }
    // No folder takes the file: the record holds it and stays, failed, instead
    // of being reported as finished. Deleting the record removes the file.
    std::optional<platform::Bytes> held;
    const auto request = task->originalRequest();
    const auto& identifier = sessionManager_->configuration().identifier;
    // The file is held as resume data only when the original request and the session identifier
    // are both known; otherwise the rebuilt task starts over from the link.
    if (request && identifier) held = engine::holdAsResumeData(source, *request, *identifier);
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    platform::dispatch::mainAsync([weak, error, model, held, description = task->taskDescription()] {
        auto self = weak.lock();
        if (!self) return;
        // Queued before the completion of the same transfer, which then finds no record.
        auto fresh = self->rebuildTask(held, model->fileURL, description);
        model->status = TaskStatus::failed;
        if (fresh) self->setTask(model, std::move(fresh));
        if (const auto index = self->indexOf(model))
            self->sendOptional(
                [&](DownloadManagerDelegate& d) { d.downloadRequestDidFailedWithError(error, model, *index); });
    });
}

void DownloadManager::renameRecordOnMain(const KTDownloadModelPtr& model, const std::string& fileName,
                                         const std::string& destinationPath) {
    // Queued before the completion of the same transfer, so the finished report sees the new place.
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    platform::dispatch::mainAsync([weak, model, fileName, destinationPath] {
        auto self = weak.lock();
        if (!self) return;
        // The record is written under the lock, because moveDownloadedFile and valuesOfRecord read
        // it under the same lock on other threads.
        std::lock_guard lock(self->arrayLock_);
        model->fileName = fileName;
        model->destinationPath = destinationPath;
    });
}

DownloadManager::RecordValues DownloadManager::valuesOfRecord(const KTDownloadModelPtr& model) const {
    // The values are copied under the lock, so they cannot be read halfway through a rename.
    std::lock_guard lock(arrayLock_);
    return {model->fileName, model->fileURL, model->destinationPath};
}

// ---------------------------------------------------------------------------
// Completion

void DownloadManager::didCompleteWithError(platform::net::URLSession&, const std::shared_ptr<URLSessionTask>& task,
                                           const std::optional<Error>& error) {
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    // Completion is handled on the main queue, after any rename or keep already queued for the
    // same task.
    platform::dispatch::mainAsync([weak, task, error] {
        if (auto self = weak.lock()) self->handleTaskCompletion(task, error);
    });
}

std::shared_ptr<URLSessionDownloadTask> DownloadManager::rebuildTask(const std::optional<platform::Bytes>& resumeData,
                                                                     const std::optional<std::string>& link,
                                                                     const std::string& description) {
    std::shared_ptr<URLSessionDownloadTask> task;
    // Empty resume data counts as none, and the link is used instead.
    if (resumeData && !resumeData->empty()) {
        task = sessionManager_->downloadTaskWithResumeData(*resumeData);
    } else if (auto request = requestFromLink(link)) {
        task = sessionManager_->downloadTaskWithRequest(*request);
    }
    // The new task carries the old description, so a later restore still rebuilds the record.
    if (task) task->setTaskDescription(description);
    return task;
}

void DownloadManager::handleTaskCompletion(const std::shared_ptr<URLSessionTask>& task,
                                           const std::optional<Error>& error) {
    auto model = modelForTask(task.get());
    if (!model) {
        platform::log::debug("Download model not found");
        return;
    }
    // On success the record leaves the list and is reported with the index it had.
    if (!error) {
        const auto index = indexOf(model);
        remove(model);
        if (index) sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestFinished(model, *index); });
        return;
    }
    const auto resumeData = error->info<platform::Bytes>(platform::net::kURLSessionDownloadTaskResumeData);
    const std::string description = task->taskDescription();

    const auto reason = error->info<std::int64_t>(platform::net::kURLErrorBackgroundTaskCancelledReasonKey);
    // For these two reason values the task is rebuilt from resume data or from the link in its own
    // description. The status is left unchanged, and the delegate receives the whole list.
    if (reason && (*reason == 0 || *reason == 1)) {
        const auto fields = decodeTaskDescription(description);
        std::optional<std::string> link;
        // A description with too few fields gives no link, and then only resume data can rebuild
        // the task.
        if (fields.size() > static_cast<size_t>(TaskDescFileURLIndex)) link = fields[TaskDescFileURLIndex];
        if (auto fresh = rebuildTask(resumeData, link, description)) {
            setTask(model, std::move(fresh));
        } else {
            platform::log::debug("Interrupted download cannot be rebuilt");
        }
        std::vector<KTDownloadModelPtr> all;
        {
            std::lock_guard lock(arrayLock_);
            // The array is copied under the lock, and the report is sent outside it.
            all = downloadingArray_;
        }
        send([&](DownloadManagerDelegate& d) { d.downloadRequestDidPopulatedInterruptedTasks(all); });
        return;
    }

    // A cancelled task gets no rebuilt task, and its record is left as the code that cancelled it
    // set it.
    if (error->code == platform::net::kURLErrorCancelled) {
        platform::log::debug("Download task cancelled");
        return;
    }

    // Any other error marks the record failed and gives it a rebuilt task, so that a retry can
    // resume it.
    auto fresh = rebuildTask(resumeData, model->fileURL, description);
    model->status = TaskStatus::failed;
    if (fresh) setTask(model, std::move(fresh));
    if (const auto index = indexOf(model))
        sendOptional([&](DownloadManagerDelegate& d) { d.downloadRequestDidFailedWithError(*error, model, *index); });
}

// ---------------------------------------------------------------------------
// Session-wide events

void DownloadManager::URLSessionDidFinishEventsForBackgroundURLSession(platform::net::URLSession&) {
    CompletionHandler handler;
    {
        std::lock_guard lock(arrayLock_);
        // The handler is read under the lock and posted to the main queue. It is kept, so a later
        // finish event calls it again.
        handler = backgroundSessionCompletionHandler_;
    }
    if (handler) platform::dispatch::mainAsync(handler);
    platform::log::debug("All tasks are finished");
}

void DownloadManager::didBecomeInvalidWithError(platform::net::URLSession&, const std::optional<Error>& error) {
    // Invalidation is only logged; the records and the session pointer stay as they are.
    platform::log::debug("session invalidated: " + (error ? error->description : std::string("(null)")));
}
