#include "platform/net/curl_session_core.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/dispatch/dispatch.h"
#include "platform/net/curl_task_objects.h"
#include "platform/net/url_errors.h"

namespace platform::net::detail {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);
// A restarted session holds back its restored work until the main queue has
// turned once (its creator has built its records), or this long at most.
constexpr auto kRestoreGrace = std::chrono::milliseconds(1500);
// How often idle transfers and due data-written events are looked for.
constexpr auto kSweepInterval = std::chrono::milliseconds(50);
// How long the thread looks for work before it sleeps while short requests
// run (see workComesSoon).
constexpr auto kWatchBeforeSleep = std::chrono::microseconds(200);

// The session whose thread this is, if any.
thread_local const SessionCore* currentCore = nullptr;

void ensureCurlGlobal() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

}  // namespace

SessionCore::SessionCore(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate,
                         std::optional<SessionStore> store)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)), store_(std::move(store)) {
    ensureCurlGlobal();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(std::max(1, configuration_.httpMaximumConnectionsPerHost)));
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    static std::atomic<unsigned> serial{0};
    scratchPrefix_ = "pellamo-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-";
}

SessionCore::~SessionCore() {
    for (CURL* e : spareHandles_) curl_easy_cleanup(e);
    if (multi_) curl_multi_cleanup(multi_);
}

void SessionCore::start(URLSession* owner) {
    owner_ = owner;
    if (store_) restore();
    auto self = shared_from_this();
    thread_ = std::thread([self] {
        pthread_setname_np(pthread_self(), self->store_ ? "url-background" : "url-session");
        self->run();
    });
}

void SessionCore::shutdown() {
    ownerGone_ = true;  // no event reaches the session from here on
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    // On its own thread, the thread holds its own reference and ends after this turn.
    platform::dispatch::joinThread(thread_);
}

void SessionCore::post(std::function<void()> fn) {
    bool wake = false;
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_) return;
        queue_.push_back(std::move(fn));
        wake = sleeping_ && !wakeSent_;
        wakeSent_ = wakeSent_ || wake;
    }
    if (wake) curl_multi_wakeup(multi_);
}

std::shared_ptr<URLSessionTask> SessionCore::makeTask(Kind kind, std::optional<URLRequest> request,
                                                      const std::function<void(Task&)>& prepare) {
    auto t = std::make_shared<Task>(nextId_++, kind, weak_from_this());
    t->request = std::move(request);
    if (kind == Kind::download) {
        t->partialPath = partialPathFor(t->id);
        t->stored = store_.has_value();
    }
    if (prepare) prepare(*t);
    std::shared_ptr<URLSessionTask> object;
    if (kind == Kind::download)
        object = std::make_shared<DownloadTaskObject>(t);
    else
        object = std::make_shared<DataTaskObject>(t);
    t->object = object;
    {
        std::lock_guard lock(tasksMutex_);
        live_.emplace(t->id, LiveTask{t, object});
        if (t->stored) stored_.emplace(t->id, t);
    }
    if (t->stored) post([self = shared_from_this(), t] { self->markStored(*t); });
    return object;
}

void SessionCore::resumeTask(const std::shared_ptr<Task>& t) {
    {
        std::lock_guard lock(t->m);
        if (t->state != TaskState::suspended) return;
        t->state = TaskState::running;
    }
    post([self = shared_from_this(), t] {
        self->markStored(*t);
        self->startOrContinue(t);
    });
}

void SessionCore::suspendTask(const std::shared_ptr<Task>& t) {
    {
        std::lock_guard lock(t->m);
        if (t->state != TaskState::running) return;
        t->state = TaskState::suspended;
    }
    post([self = shared_from_this(), t] {
        self->markStored(*t);
        self->pauseTransfer(t);
    });
}

void SessionCore::cancelTask(const std::shared_ptr<Task>& t) {
    if (!beginCancel(*t)) return;
    post([self = shared_from_this(), t] { self->finish(t, urlError(kURLErrorCancelled, t->link())); });
}

void SessionCore::cancelProducingResumeData(const std::shared_ptr<Task>& t,
                                            std::function<void(std::optional<Bytes>)> handler) {
    const bool live = beginCancel(*t);
    post([self = shared_from_this(), t, live, handler = std::move(handler)] {
        if (!live || t->finished) {
            if (handler) handler(std::nullopt);
            return;
        }
        self->stopTransfer(*t);
        auto data = self->moveToResumeData(*t);
        Error cancelled = urlError(kURLErrorCancelled, t->link());
        if (data) cancelled.userInfo[kURLSessionDownloadTaskResumeData] = *data;
        if (handler) handler(data);
        self->finish(t, cancelled);
    });
}

void SessionCore::taskChanged(const std::shared_ptr<Task>& t) {
    if (t->stored) post([self = shared_from_this(), t] { self->markStored(*t); });
}

void SessionCore::getTasks(
    std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>, std::vector<std::shared_ptr<URLSessionTask>>,
                       std::vector<std::shared_ptr<URLSessionDownloadTask>>)>
        handler) {
    post([self = shared_from_this(), handler = std::move(handler)] {
        std::vector<std::shared_ptr<URLSessionDataTask>> data;
        std::vector<std::shared_ptr<URLSessionDownloadTask>> downloads;
        for (const auto& [id, live] : self->liveTasks()) {
            if (live.task->finished && !live.task->held) continue;
            if (auto d = std::dynamic_pointer_cast<URLSessionDataTask>(live.object)) data.push_back(d);
            if (auto d = std::dynamic_pointer_cast<URLSessionDownloadTask>(live.object)) downloads.push_back(d);
        }
        handler(std::move(data), {}, std::move(downloads));
    });
}

void SessionCore::invalidateAndCancel() {
    post([self = shared_from_this()] {
        if (self->invalidated_) return;
        self->invalidated_ = true;
        for (const auto& [id, live] : self->liveTasks()) {
            if (live.task->finished) continue;
            live.task->setState(TaskState::canceling);
            self->finish(live.task, urlError(kURLErrorCancelled, live.task->link()));
        }
        self->queueEvent([](URLSessionDelegate& d, URLSession& s) { d.didBecomeInvalidWithError(s, std::nullopt); });
    });
}

void SessionCore::answerResponse(const std::shared_ptr<Task>& t, ResponseDisposition disposition) {
    // Delegate code on the session's thread never runs inside a libcurl
    // callback, so the answer may act on the transfer right away.
    if (currentCore == this) return applyAnswer(t, disposition);
    post([self = shared_from_this(), t, disposition] { self->applyAnswer(t, disposition); });
}

void SessionCore::applyAnswer(const std::shared_ptr<Task>& t, ResponseDisposition disposition) {
    if (!t->awaitingDisposition || t->finished) return;
    t->awaitingDisposition = false;
    t->lastActivity = Clock::now();
    if (disposition == ResponseDisposition::cancel) {
        t->setState(TaskState::canceling);
        finish(t, urlError(kURLErrorCancelled, t->link()));
    } else {
        if (t->curlPaused && t->getState() == TaskState::running) {
            t->curlPaused = false;
            curl_easy_pause(t->easy, CURLPAUSE_CONT);  // hands over what was held back
        }
        if (t->doneWhileAwaiting) finishWithCurlResult(t, *t->doneWhileAwaiting);
    }
}

bool SessionCore::beginCancel(Task& t) {
    std::lock_guard lock(t.m);
    if (t.state == TaskState::completed || t.state == TaskState::canceling) return false;
    t.state = TaskState::canceling;
    return true;
}

std::map<std::uint64_t, SessionCore::LiveTask> SessionCore::liveTasks() {
    std::lock_guard lock(tasksMutex_);
    return live_;
}

// `raw` is a task that is alive (a transfer of it runs, which holds it).
std::shared_ptr<Task> SessionCore::findTask(Task* raw) {
    if (!raw) return nullptr;
    std::lock_guard lock(tasksMutex_);
    auto it = live_.find(raw->id);
    return it != live_.end() && it->second.task.get() == raw ? it->second.task : nullptr;
}

// Runs the queued delegate events, outside any libcurl callback. Without a
// session or delegate to take them, a background session's events stay in
// its store for the next run.
void SessionCore::deliverEvents() {
    while (!events_.empty()) {
        auto batch = std::move(events_);
        events_.clear();
        auto delegate = delegate_.lock();
        for (auto& e : batch) {
            if (!delegate || ownerGone_) break;
            e(*delegate, *owner_);
        }
    }
}

void SessionCore::run() {
    currentCore = this;
    if (!restoredRunning_.empty() || !restoredHeld_.empty()) {
        gateDeadline_ = Clock::now() + kRestoreGrace;
        std::weak_ptr<SessionCore> weak = weak_from_this();
        dispatch::mainAsync([weak] {
            if (auto self = weak.lock()) self->post([self] { self->openGate(); });
        });
    } else {
        gateOpen_ = true;
    }
    while (true) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(queueMutex_);
            work.swap(queue_);
            sleeping_ = wakeSent_ = false;
        }
        for (auto& fn : work) fn();
        if (!gateOpen_ && Clock::now() >= gateDeadline_) openGate();
        {
            std::lock_guard lock(queueMutex_);
            if (stopping_ && queue_.empty()) break;
        }
        // Transfers just added get going before the events of the turn go out.
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Task* raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            if (auto t = findTask(raw)) transferDone(t, msg->data.result);
        }
        if (const auto now = Clock::now(); now - lastSweep_ >= kSweepInterval) {
            lastSweep_ = now;
            checkIdle();
            reportProgress(false);
        }
        startWaiting();
        flushStore();
        deliverEvents();
        flushStore();
        if (running > 0 && workComesSoon()) continue;
        bool sleep = false;
        {
            std::lock_guard lock(queueMutex_);
            sleep = sleeping_ = queue_.empty();  // what was posted meanwhile runs at once
        }
        if (sleep) curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
    }
    for (const auto& [id, live] : liveTasks()) {
        stopTransfer(*live.task);
        // Without a store nothing can go on later: the partial data goes too.
        if (live.task->kind == Kind::download && !live.task->stored) ::unlink(live.task->partialPath.c_str());
    }
    workers_.clear();
    flushStore();
    std::lock_guard lock(tasksMutex_);
    live_.clear();
    stored_.clear();
}

// While data transfers run (short requests such as link checks), what they
// wait for next, the server's answer or the delegate's answer from another
// thread, usually comes within a fraction of a millisecond, and a thread
// woken from sleep takes about as long again to run. So the thread watches
// its queue and the transfers' sockets a short while before it sleeps, and
// goes on as soon as either has something.
bool SessionCore::workComesSoon() {
    const auto until = Clock::now() + kWatchBeforeSleep;
    do {
        {
            std::lock_guard lock(queueMutex_);
            if (!queue_.empty() || stopping_) return true;
        }
        int ready = 0;
        curl_multi_poll(multi_, nullptr, 0, 0, &ready);
        if (ready > 0) return true;
    } while (Clock::now() < until);
    return false;
}

void SessionCore::finishWithCurlResult(const std::shared_ptr<Task>& t, CURLcode result) {
    if (result == CURLE_OK) return finish(t, std::nullopt);
    finish(t, errorForCurlCode(result, t->link()));
}

// Ends a task: releases its transfer and queues its one completion event.
// A finished download first hands over its file; a failed one keeps its
// partial data as resume data in the error where it can be continued.
void SessionCore::finish(const std::shared_ptr<Task>& t, std::optional<Error> error) {
    if (t->finished) return;
    t->finished = true;
    t->awaitingDisposition = false;
    stopTransfer(*t);  // first, so that every byte written is told
    if (t->kind == Kind::download) reportProgress(true, t.get());
    t->setState(TaskState::completed);
    if (t->kind == Kind::download) {
        if (!error) {
            t->fileDone = true;
            queueFinishEvent(t);
        } else if (error->code != kURLErrorCancelled || error->domain != kURLErrorDomain) {
            if (auto data = moveToResumeData(*t)) error->userInfo[kURLSessionDownloadTaskResumeData] = *data;
        }
        if (!t->fileDone) ::unlink(t->partialPath.c_str());
        t->endError = error;
        markStored(*t);
    }
    queueCompletionEvent(t, error);
    std::lock_guard lock(tasksMutex_);
    if (!t->held) live_.erase(t->id);
}

void SessionCore::queueFinishEvent(const std::shared_ptr<Task>& t) {
    auto object = std::dynamic_pointer_cast<URLSessionDownloadTask>(t->object.lock());
    auto self = shared_from_this();
    queueEvent([self, t, object](URLSessionDelegate& d, URLSession& s) {
        d.didFinishDownloadingToURL(s, object, platform::URL::fileURLWithPath(t->partialPath));
        ::unlink(t->partialPath.c_str());
        t->finishDelivered = true;
        self->markStored(*t);
    });
}

void SessionCore::queueCompletionEvent(const std::shared_ptr<Task>& t, std::optional<Error> error) {
    auto object = t->object.lock();
    auto self = shared_from_this();
    queueEvent([self, t, object, error = std::move(error)](URLSessionDelegate& d, URLSession& s) {
        d.didCompleteWithError(s, object, error);
        std::lock_guard lock(self->tasksMutex_);
        if (t->stored && self->stored_.erase(t->id)) {
            self->storeEntries_.erase(t->id);
            self->storeRemoved_.push_back(t->id);
            self->storeDirty_ = true;
        }
        if (t->held) self->live_.erase(t->id);
    });
}

void SessionCore::checkIdle() {
    const auto now = Clock::now();
    for (const auto& [id, live] : liveTasks()) {
        Task& t = *live.task;
        if (!t.easy || t.finished || t.awaitingDisposition || t.curlPaused) continue;
        if (t.getState() != TaskState::running) continue;
        if (now - t.lastActivity.load() >= t.timeout) finish(live.task, urlError(kURLErrorTimedOut, t.link()));
    }
}

}  // namespace platform::net::detail
