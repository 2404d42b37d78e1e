/*
 * Checks a download's link by sending its request again with the validator's short time-out,
 * through a session made on first use with this validator as its delegate. Each pending check's
 * completion waits in `queue`, keyed by its task, until the session's events, moved to the main
 * queue, take it out. A response is turned into success or the InvalidLink error, and the transfer
 * is then cancelled. The end event that follows that cancel is dropped on the session's thread
 * through the `answered` set, so a caller hears one outcome. A task that ends without a response
 * reports its transport error, unless that error is a cancel.
 */
#include "downloads/engine/request_validator.h"

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

using platform::net::ResponseDisposition;
using platform::net::URLSessionDataTask;
using platform::net::URLSessionTask;

// The instance is held by a shared_ptr so that shared_from_this and weak_from_this work on it; a
// function-local static is made once, on the first call, with the default 25-second time-out.
RequestValidator& RequestValidator::shared() {
    static const std::shared_ptr<RequestValidator> instance = make();
    return *instance;
}

// The constructor is private, so make_shared cannot reach it; the object is owned by a shared_ptr
// from the start, which validate and the session events rely on.
std::shared_ptr<RequestValidator> RequestValidator::make(double timeoutInterval) {
    return std::shared_ptr<RequestValidator>(new RequestValidator(timeoutInterval));
}

platform::Error RequestValidator::invalidLinkError() { return {kInvalidLinkErrorDomain, 404, "Broken link"}; }

std::shared_ptr<URLSessionDataTask> RequestValidator::validate(const platform::net::URLRequest& request,
                                                               Completion completion) {
    // Only the copy gets the short time-out; the caller's request is left as it was.
    platform::net::URLRequest shortRequest = request;
    shortRequest.timeoutInterval = timeoutInterval_;
    // The session is made once and kept; it is given only a weak reference to the validator.
    if (!session) {
        session = platform::net::URLSession::sessionWithConfiguration(
            platform::net::URLSessionConfiguration::defaultSessionConfiguration(), weak_from_this());
    }
    // When no session or no task can be made, nullptr is returned and the completion is dropped
    // without ever being called.
    if (!session) return nullptr;
    auto task = session->dataTaskWithRequest(shortRequest);
    if (!task) return nullptr;
    // The entry is in the table before the task runs, so every event of the task can find its
    // completion.
    queue[task.get()] = Entry{std::move(completion), task};
    task->resume();
    return task;
}

void RequestValidator::didReceiveResponse(platform::net::URLSession&, const std::shared_ptr<URLSessionDataTask>& task,
                                          const platform::net::URLResponse& response,
                                          std::function<void(ResponseDisposition)> completionHandler) {
    {
        // `answered` is written here and read in didCompleteWithError on the session's thread; the
        // mutex keeps the two from overlapping.
        std::lock_guard lock(answeredMutex);
        answered.insert(task->taskIdentifier());
    }
    // The captured shared_ptr keeps the validator alive until the main-queue turn has run.
    auto self = shared_from_this();
    platform::dispatch::mainAsync(
        [self, task, status = response.statusCode, completionHandler = std::move(completionHandler)] {
            self->responseArrived(task, status, completionHandler);
        });
}

void RequestValidator::didCompleteWithError(platform::net::URLSession&, const std::shared_ptr<URLSessionTask>& task,
                                            const std::optional<platform::Error>& error) {
    {
        std::lock_guard lock(answeredMutex);
        // The end of a check whose response was seen: the cancel of its body,
        // or a failure after the answer. Its outcome went with the response.
        if (answered.erase(task->taskIdentifier()) && error) return;
    }
    auto self = shared_from_this();
    // Reached by an end with no response before it, or by an end without an error; either way the
    // main queue decides what to report.
    platform::dispatch::mainAsync([self, task, error] { self->taskEnded(task, error); });
}

void RequestValidator::responseArrived(const std::shared_ptr<URLSessionDataTask>& task, std::optional<int> statusCode,
                                       const std::function<void(ResponseDisposition)>& completionHandler) {
    // The caller may have cancelled the check after the answer left the
    // session but before it reached this turn of the main queue: a cancelled
    // check reports nothing.
    const bool cancelled = task->state() != platform::net::TaskState::running;
    // The entry leaves the table before its completion runs, so that a check
    // started from the completion keeps its own entry.
    auto completion = takeCompletion(task);
    if (completion && !cancelled) {
        // For example, 200 or 204 gives success, while 301, 404 or a response with no status gives
        // the InvalidLink error.
        const bool success = statusCode && *statusCode >= 200 && *statusCode <= 299;
        if (success)
            (*completion)(std::nullopt);
        else
            (*completion)(invalidLinkError());
    }
    // The body is cancelled in every case, even when no completion was found, so no body is
    // loaded; this cancel causes the end event that didCompleteWithError then drops.
    completionHandler(ResponseDisposition::cancel);
}

void RequestValidator::taskEnded(const std::shared_ptr<URLSessionTask>& task,
                                 const std::optional<platform::Error>& error) {
    // Only a cancel is kept quiet; a time-out or a lost connection is passed to the caller as it
    // came.
    const bool cancelled = error && error->code == platform::net::kURLErrorCancelled;
    auto completion = takeCompletion(task);
    if (error) {
        if (completion && !cancelled) (*completion)(error);
    } else {
        // On this path the entry is still removed, but its completion is not called.
        platform::log::debug("Validation request completed successfully");
    }
}

std::optional<RequestValidator::Completion> RequestValidator::takeCompletion(
    const std::shared_ptr<URLSessionTask>& task) {
    auto it = queue.find(task.get());
    // Nothing is found when the response's turn has already taken the entry, which is how the
    // second of the two events finds nothing left to do.
    if (it == queue.end()) return std::nullopt;
    Completion completion = std::move(it->second.completion);
    // Erasing the entry also drops its hold on the task.
    queue.erase(it);
    return completion;
}
