// The store of a background session, restoring its tasks after a restart,
// and handing partial data over to resume data and back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/core/path.h"
#include "platform/net/curl_session_core.h"
#include "platform/net/curl_task_objects.h"
#include "platform/net/url_errors.h"

namespace platform::net::detail {

namespace fs = std::filesystem;

std::shared_ptr<URLSessionTask> SessionCore::makeTaskFromResumeData(const Bytes& data) {
    auto info = decodeResumeData(data);
    if (!info) return makeTask(Kind::download, std::nullopt);
    return makeTask(Kind::download, info->request, [&](Task& t) {
        std::error_code ec;
        fs::create_directories(path::deletingLastPathComponent(t.partialPath), ec);
        if (!isOwnResumeFile(info->partialPath) || ::rename(info->partialPath.c_str(), t.partialPath.c_str()) != 0)
            return;
        std::int64_t size = fileSize(t.partialPath);
        if (size > info->offset && ::truncate(t.partialPath.c_str(), info->offset) == 0) size = info->offset;
        t.lastModified = info->lastModified;
        t.etag = info->etag;
        t.received = std::max<std::int64_t>(0, size);
        t.expected = info->expected;
    });
}

std::string SessionCore::partialPathFor(std::uint64_t id) const {
    if (store_) return store_->partialPath(id);
    return (fs::temp_directory_path() / (scratchPrefix_ + std::to_string(id) + ".part")).string();
}

std::string SessionCore::newResumePath() const {
    if (store_) return store_->newResumePath();
    static std::atomic<unsigned> n{0};
    return (fs::temp_directory_path() / (scratchPrefix_ + "resume-" + std::to_string(n++) + ".part")).string();
}

void SessionCore::restore() {
    std::uint64_t maxId = 0;
    for (const auto& st : store_->load()) {
        maxId = std::max(maxId, st.id);
        auto t = std::make_shared<Task>(st.id, Kind::download, weak_from_this());
        t->request = st.request;
        t->description = st.description;
        t->expected = st.expected;
        t->lastModified = st.lastModified;
        t->etag = st.etag;
        t->partialPath = store_->partialPath(st.id);
        t->stored = true;
        const std::int64_t size = fileSize(t->partialPath);
        t->received = std::max<std::int64_t>(0, size);
        if (st.finished || st.error) {
            t->state = TaskState::completed;
            t->finished = t->held = true;
            t->fileDone = st.finished;
            t->finishDelivered = st.finishDelivered;
            t->endError = st.error;
            restoredHeld_.push_back(t);
        } else {
            t->state = st.state;
            if (st.state == TaskState::running) restoredRunning_.push_back(t);
        }
        std::shared_ptr<URLSessionTask> object = std::make_shared<DownloadTaskObject>(t);
        t->object = object;
        live_.emplace(t->id, LiveTask{t, object});
        stored_.emplace(t->id, t);
        t->storeChanged = false;
        storeEntries_[t->id] = encodeStored(*t);
    }
    nextId_ = maxId + 1;
}

// Restored work starts: running transfers go on, then the events held from
// the earlier run are delivered, closed by the all-events-delivered event.
void SessionCore::openGate() {
    if (gateOpen_) return;
    gateOpen_ = true;
    for (const auto& [id, live] : liveTasks())  // restored ones, and any resumed meanwhile
        if (!live.task->easy) startOrContinue(live.task);
    for (auto& t : restoredHeld_) {
        if (t->fileDone && !t->finishDelivered) {
            if (fileSize(t->partialPath) >= 0) {
                queueFinishEvent(t);
            } else {
                t->fileDone = false;
                t->endError = urlError(kURLErrorCannotCreateFile, t->link());
            }
        }
        queueCompletionEvent(t, t->endError);
    }
    if (!restoredHeld_.empty())
        queueEvent([](URLSessionDelegate& d, URLSession& s) { d.URLSessionDidFinishEventsForBackgroundURLSession(s); });
    restoredRunning_.clear();
    restoredHeld_.clear();
}

void SessionCore::markStored(Task& t) {
    if (!t.stored) return;
    if (!t.storeChanged) storeChangedIds_.push_back(t.id);
    t.storeChanged = true;
    storeDirty_ = true;
}

// The store takes a change that a worker made on the session's thread.
void SessionCore::markStoredFromWorker(Task& t) {
    if (!t.stored) return;
    if (auto task = findTask(&t)) post([self = shared_from_this(), task] { self->markStored(*task); });
}

std::string SessionCore::encodeStored(const Task& t) {
    StoredTask st;
    st.id = t.id;
    {
        std::lock_guard lock(t.m);
        st.description = t.description;
        if (t.request) st.request = *t.request;
        st.state = t.state == TaskState::running ? TaskState::running : TaskState::suspended;
        st.expected = t.expected;
        st.lastModified = t.lastModified;
        st.etag = t.etag;
    }
    st.finished = t.fileDone;
    st.finishDelivered = t.finishDelivered;
    st.error = t.endError;
    return SessionStore::encode(st);
}

// Writes what changed to the store: the entries of the tasks that changed,
// encoded again, and the tasks that left it.
void SessionCore::flushStore() {
    if (!store_ || !storeDirty_) return;
    storeDirty_ = false;
    std::vector<std::shared_ptr<Task>> changedTasks;
    {
        std::lock_guard lock(tasksMutex_);
        for (const std::uint64_t id : storeChangedIds_)
            if (auto it = stored_.find(id); it != stored_.end()) changedTasks.push_back(it->second);
    }
    storeChangedIds_.clear();
    std::vector<std::string> changed;
    for (const auto& t : changedTasks) {
        t->storeChanged = false;
        changed.push_back(storeEntries_[t->id] = encodeStored(*t));
    }
    std::vector<std::uint64_t> removed;
    removed.swap(storeRemoved_);
    if (!store_->save(storeEntries_, changed, removed)) storeDirty_ = true;  // written whole next turn
}

// Hands the partial data over to resume data when it can be continued
// safely (it has bytes and a validator); the task's own file is then gone.
std::optional<Bytes> SessionCore::moveToResumeData(Task& t) {
    const std::int64_t size = fileSize(t.partialPath);
    const bool validated = !t.lastModified.empty() || (!t.etag.empty() && t.etag.rfind("W/", 0) != 0);
    if (t.kind != Kind::download || size <= 0 || !validated) return std::nullopt;
    ResumeInfo info;
    {
        std::lock_guard lock(t.m);
        if (!t.request) return std::nullopt;
        info.request = *t.request;
        info.expected = t.expected;
    }
    info.partialPath = newResumePath();
    info.offset = size;
    info.lastModified = t.lastModified;
    info.etag = t.etag;
    std::error_code ec;
    fs::create_directories(path::deletingLastPathComponent(info.partialPath), ec);
    if (::rename(t.partialPath.c_str(), info.partialPath.c_str()) != 0) return std::nullopt;
    // Resume data ages from the moment it is handed out, not from the last byte
    // written (a download paused for weeks keeps its old time).
    ::utimensat(AT_FDCWD, info.partialPath.c_str(), nullptr, 0);
    return encodeResumeData(info);
}

}  // namespace platform::net::detail
