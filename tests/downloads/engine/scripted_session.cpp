/*
 * Implements scripted URL tasks and sessions for tests. Cancelling a task records the command,
 * sets its state and queues a completion with the cancelled error; a second cancel queues no
 * completion. Each injected event (response, completion, write, finish, invalidation) is posted to
 * the session's worker queue and runs in injection order. It reaches the delegate only if the
 * weakly held delegate is still alive. World is a process-wide singleton that installs the session
 * factory. It keeps every session it makes alive, gives queued pending download tasks to the next
 * background session, and remembers which session made the latest data task.
 */
#include "downloads/engine/scripted_session.h"

#include <filesystem>

namespace scripted {

// Every cancel path and a response's cancel disposition end the task with this error, in the URL
// error domain.
platform::Error cancelledError() { return platform::Error(platform::kURLErrorDomain, kURLErrorCancelled, "cancelled"); }

// Like the platform's: cancelling a task that has ended changes nothing.
void DataTask::cancel() {
    // A task counts as ended once it is completed or canceling. Cancelling it again still records
    // "cancel" but keeps its state and queues no completion, so the delegate sees one end per
    // task.
    const bool ended = state() == TaskState::completed || state() == TaskState::canceling;
    record("cancel", ended ? state() : TaskState::canceling);
    if (session && !ended) session->complete(shared_from_this(), cancelledError());
}

// Follows the same rules as DataTask::cancel.
void DownloadTask::cancel() {
    const bool ended = state() == TaskState::completed || state() == TaskState::canceling;
    record("cancel", ended ? state() : TaskState::canceling);
    if (session && !ended) session->complete(shared_from_this(), cancelledError());
}

// Like the platform's: a task that has ended hands back no data and ends no second time.
void DownloadTask::cancelByProducingResumeData(std::function<void(std::optional<platform::Bytes>)> handler) {
    const bool ended = state() == TaskState::completed || state() == TaskState::canceling;
    record("cancelByProducingResumeData", ended ? state() : TaskState::canceling);
    // A task that was never adopted by a session only records the call.
    if (!session) return;
    if (ended) {
        // The handler runs on the session queue, not synchronously, with no data.
        session->onQueue([handler] { handler(std::nullopt); });
        return;
    }
    auto data = resumeDataToProduce;
    // The handler is queued before the completion, and the queue runs in order, so the handler
    // runs before didCompleteWithError for this task.
    session->onQueue([handler, data] { handler(data); });
    platform::Error error = cancelledError();
    // The same resume data also travels in the error's userInfo, but only when resumeDataToProduce
    // is set.
    if (data) error.userInfo[kURLSessionDownloadTaskResumeData] = *data;
    session->complete(shared_from_this(), error);
}

// The delegate is held weakly; once it is gone, every event finds no delegate and is dropped.
Session::Session(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)) {}

template <class T>
std::shared_ptr<T> Session::adopt(std::shared_ptr<T> task) {
    // The back pointer does not own the session; the task lists record tasks in creation order.
    task->session = this;
    std::lock_guard lock(m_);
    if constexpr (std::is_same_v<T, DataTask>)
        dataTasks_.push_back(task);
    else
        downloadTasks_.push_back(task);
    return task;
}

std::shared_ptr<URLSessionDataTask> Session::dataTaskWithRequest(const URLRequest& request) {
    // While refused, no task is made and World::data() is not updated.
    if (World::get().refuseDataTasks) return nullptr;
    World::get().noteDataTaskMadeBy(shared_from_this());
    // Data and download tasks share one counter that starts at 1. For example, a data task
    // followed by a download task get identifiers 1 and 2.
    return adopt(std::make_shared<DataTask>(nextId_++, request));
}

std::shared_ptr<URLSessionDownloadTask> Session::downloadTaskWithRequest(const URLRequest& request) {
    return adopt(std::make_shared<DownloadTask>(nextId_++, request));
}

std::shared_ptr<URLSessionDownloadTask> Session::downloadTaskWithResumeData(const platform::Bytes& resumeData) {
    // A task made from resume data has no original request; the data is kept in madeFromResumeData
    // for tests to read.
    auto task = std::make_shared<DownloadTask>(nextId_++, std::nullopt);
    task->madeFromResumeData = resumeData;
    return adopt(task);
}

void Session::getTasksWithCompletionHandler(
    std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>, std::vector<std::shared_ptr<URLSessionTask>>,
                       std::vector<std::shared_ptr<URLSessionDownloadTask>>)>
        handler) {
    std::vector<std::shared_ptr<URLSessionDownloadTask>> list;
    for (auto& t : pending) list.push_back(adopt(t));
    // The handler is queued like the other events, with empty data and plain task lists.
    onQueue([handler, list] { handler({}, {}, list); });
}

std::vector<std::shared_ptr<DataTask>> Session::dataTasks() const {
    std::lock_guard lock(m_);
    return dataTasks_;
}
std::vector<std::shared_ptr<DownloadTask>> Session::downloadTasks() const {
    std::lock_guard lock(m_);
    return downloadTasks_;
}
std::shared_ptr<DataTask> Session::lastDataTask() const {
    std::lock_guard lock(m_);
    return dataTasks_.empty() ? nullptr : dataTasks_.back();
}
std::shared_ptr<DownloadTask> Session::lastDownloadTask() const {
    std::lock_guard lock(m_);
    return downloadTasks_.empty() ? nullptr : downloadTasks_.back();
}

void Session::respond(const std::shared_ptr<DataTask>& task, std::optional<int> statusCode) {
    onQueue([this, task, statusCode] {
        auto d = delegate_.lock();
        if (!d) return;
        URLResponse response;
        // A response has no URL when the task has no original request; a nullopt statusCode means
        // no HTTP status.
        response.url = task->originalRequest() ? task->originalRequest()->url : std::nullopt;
        response.statusCode = statusCode;
        d->didReceiveResponse(*this, task, response, [this, task](ResponseDisposition disposition) {
            if (disposition == ResponseDisposition::cancel) {
                // Only the cancel disposition ends the task here. The cancelled completion is
                // queued behind any events already waiting, and any other disposition leaves the
                // task running.
                task->setState(TaskState::canceling);
                complete(task, cancelledError());
            }
        });
    });
}

void Session::complete(const std::shared_ptr<URLSessionTask>& task, std::optional<platform::Error> error) {
    onQueue([this, task, error] {
        // The state is set before the delegate runs, so the delegate sees the task as completed;
        // tasks of other types keep their state.
        if (auto* t = dynamic_cast<DownloadTask*>(task.get())) t->setState(TaskState::completed);
        if (auto* t = dynamic_cast<DataTask*>(task.get())) t->setState(TaskState::completed);
        if (auto d = delegate_.lock()) d->didCompleteWithError(*this, task, error);
    });
}

void Session::write(const std::shared_ptr<DownloadTask>& task, std::int64_t total, std::int64_t expected) {
    onQueue([this, task, total, expected] {
        // Bytes written in this event are always reported as 0; only the running total and the
        // expected size vary.
        if (auto d = delegate_.lock()) d->didWriteData(*this, task, 0, total, expected);
    });
}

void Session::finish(const std::shared_ptr<DownloadTask>& task, const std::string& path) {
    onQueue([this, task, path] {
        if (auto d = delegate_.lock()) d->didFinishDownloadingToURL(*this, task, platform::URL::fileURLWithPath(path));
        std::error_code ec;
        // The delegate must move or copy the file during its call. The error_code overload means
        // an already moved file raises nothing.
        std::filesystem::remove(path, ec);
    });
}

void Session::finishEvents() {
    onQueue([this] {
        if (auto d = delegate_.lock()) d->URLSessionDidFinishEventsForBackgroundURLSession(*this);
    });
}

void Session::invalidate(std::optional<platform::Error> error) {
    onQueue([this, error] {
        if (auto d = delegate_.lock()) d->didBecomeInvalidWithError(*this, error);
    });
}

World& World::get() {
    // The World is never destroyed, so session worker threads may still reach it during program
    // exit.
    static World* world = new World();  // outlives every session thread
    return *world;
}

void World::install() {
    URLSession::setFactory([this](const URLSessionConfiguration& c, std::weak_ptr<URLSessionDelegate> d) {
        auto session = std::make_shared<Session>(c, std::move(d));
        std::lock_guard lock(m_);
        if (c.isBackground()) {
            // Only the next background session takes the queued pending tasks. The list is
            // cleared, so later sessions and non-background sessions start with none.
            session->pending = pendingForNextSession;
            pendingForNextSession.clear();
        }
        // Keeping each session here keeps it alive after the code under test drops it.
        sessions_.push_back(session);
        return std::shared_ptr<URLSession>(session);
    });
}

std::shared_ptr<Session> World::background() const {
    std::lock_guard lock(m_);
    // Searches from the newest session so the latest background one wins; returns nullptr if none
    // was made.
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
        if ((*it)->configuration().isBackground()) return *it;
    return nullptr;
}

std::shared_ptr<Session> World::data() const {
    std::lock_guard lock(m_);
    // Returns null if no data task has been made yet or if that session has since been destroyed.
    return lastDataSession_.lock();
}

void World::noteDataTaskMadeBy(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(m_);
    lastDataSession_ = session;
}

}  // namespace scripted
