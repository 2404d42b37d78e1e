#pragma once
// What a libcurl session decides, on its one thread: the serial queue every
// call of the task objects goes through, the tasks' lives, the delegate
// events and the store of a background session. Its work is spread over
//   curl_session_core.cpp     queue, task control, events and task ends
//   curl_core_transfers.cpp   opening transfers, libcurl callbacks, progress
//   curl_core_store.cpp       the store, restoring, resume data
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/curl_task.h"
#include "platform/net/curl_transfer_worker.h"
#include "platform/net/session_store.h"
#include "platform/net/url_session.h"

namespace platform::net::detail {

class SessionCore : public std::enable_shared_from_this<SessionCore> {
public:
    SessionCore(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate,
                std::optional<SessionStore> store);
    ~SessionCore();

    const URLSessionConfiguration& configuration() const { return configuration_; }

    // The session object outlives the thread: its destructor ends the thread
    // (see shutdown) before it is gone.
    void start(URLSession* owner);
    // Ends the thread once what is queued has run; the tasks of a background
    // session stay in its store.
    void shutdown();
    void post(std::function<void()> fn);

    // A new task and its public object (a data or a download task by kind);
    // `prepare` sets it up before anyone else sees it.
    std::shared_ptr<URLSessionTask> makeTask(Kind kind, std::optional<URLRequest> request,
                                             const std::function<void(Task&)>& prepare = {});
    // The partial data that resume data points at becomes the new task's own.
    std::shared_ptr<URLSessionTask> makeTaskFromResumeData(const Bytes& data);

    // Called from any thread by the task objects.
    void resumeTask(const std::shared_ptr<Task>& t);
    void suspendTask(const std::shared_ptr<Task>& t);
    void cancelTask(const std::shared_ptr<Task>& t);
    void cancelProducingResumeData(const std::shared_ptr<Task>& t, std::function<void(std::optional<Bytes>)> handler);
    void taskChanged(const std::shared_ptr<Task>& t);
    void getTasks(std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>,
                                     std::vector<std::shared_ptr<URLSessionTask>>,
                                     std::vector<std::shared_ptr<URLSessionDownloadTask>>)>
                      handler);
    void invalidateAndCancel();
    // The response's answer from the delegate; any thread, first answer counts.
    // An answer given on the session's thread (inside the event, as most
    // delegates do) takes effect at once, without a turn of the queue.
    void answerResponse(const std::shared_ptr<Task>& t, ResponseDisposition disposition);

    // A download's transfer worker, between two turns: writes the body bytes
    // the task has gathered once the first of them has waited long enough,
    // whether or not more come, and brings `wake` forward to when the bytes
    // still gathered fall due. False when the file took no more (the transfer
    // is to end; the task's error says why).
    static bool writeGatheredWhenDue(Task& t, Clock::time_point now, Clock::time_point& wake);

private:
    struct LiveTask {
        std::shared_ptr<Task> task;
        std::shared_ptr<URLSessionTask> object;
    };
    using Event = std::function<void(URLSessionDelegate&, URLSession&)>;

    // --- queue, events and task ends (curl_session_core.cpp)
    static bool beginCancel(Task& t);
    std::map<std::uint64_t, LiveTask> liveTasks();
    std::shared_ptr<Task> findTask(Task* raw);
    void queueEvent(Event e) { events_.push_back(std::move(e)); }
    void deliverEvents();
    void run();
    bool workComesSoon();
    void finish(const std::shared_ptr<Task>& t, std::optional<Error> error);
    void finishWithCurlResult(const std::shared_ptr<Task>& t, CURLcode result);
    void queueFinishEvent(const std::shared_ptr<Task>& t);
    void queueCompletionEvent(const std::shared_ptr<Task>& t, std::optional<Error> error);
    void checkIdle();
    void applyAnswer(const std::shared_ptr<Task>& t, ResponseDisposition disposition);

    // --- the store, restoring, resume data (curl_core_store.cpp)
    std::string partialPathFor(std::uint64_t id) const;
    std::string newResumePath() const;
    void restore();
    void openGate();
    void markStored(Task& t);
    void markStoredFromWorker(Task& t);
    void flushStore();
    static std::string encodeStored(const Task& t);
    std::optional<Bytes> moveToResumeData(Task& t);

    // --- transfers (curl_core_transfers.cpp)
    void startOrContinue(const std::shared_ptr<Task>& t);
    // Download transfers take one of their server's connections across all
    // workers; while none is free they wait in the order they came.
    bool takeSlot(const std::shared_ptr<Task>& t, const URLRequest& request);
    void giveBackSlot(Task& t);
    void startWaiting();
    void startDownload(const std::shared_ptr<Task>& t, const URLRequest& request);
    bool openTransfer(const std::shared_ptr<Task>& t, const URLRequest& request, const Headers& extra,
                      const std::string& range = {});
    CURL* takeHandle();
    void giveBackHandle(CURL* e);
    TransferWorker* pickWorker();
    void workerTransferDone(const std::shared_ptr<Task>& t, std::uint64_t serial, CURLcode result);
    void releaseHandle(Task& t);
    void stopTransfer(Task& t);
    void pauseTransfer(const std::shared_ptr<Task>& t);
    void transferDone(const std::shared_ptr<Task>& t, CURLcode result);
    // Data-written events: a few per second per task, and the rest at once when forced.
    void reportProgress(bool force, Task* only = nullptr);
    void reportProgressOf(Task& t, const std::shared_ptr<URLSessionTask>& object, bool force, Clock::time_point now);
    // libcurl callbacks: they only record; events go out after the turn.
    static size_t onHeader(char* p, size_t size, size_t n, void* ud);
    static size_t onData(char* p, size_t size, size_t n, void* ud);
    static bool writeBody(Task& t, const char* p, size_t len);
    static bool writeGathered(Task& t);
    static bool writeOut(Task& t, const char* p, size_t len);
    URLResponse makeResponse(Task& t);
    bool dataHeaders(Task& t);
    void dataBody(Task& t, const char* p, size_t len);
    bool downloadHeaders(Task& t);

    const URLSessionConfiguration configuration_;
    const std::weak_ptr<URLSessionDelegate> delegate_;
    std::optional<SessionStore> store_;
    URLSession* owner_ = nullptr;
    std::atomic<bool> ownerGone_{false};
    CURLM* multi_ = nullptr;
    std::string scratchPrefix_;
    std::thread thread_;
    std::vector<std::unique_ptr<TransferWorker>> workers_;  // the session's thread's
    std::vector<CURL*> spareHandles_;                       // the session's thread's
    std::mutex queueMutex_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    // Under queueMutex_: the thread waits in libcurl's poll (having found the
    // queue empty), and whether a wake-up has been sent to it since. Work
    // posted while the thread is awake is found at its next look at the
    // queue, without a wake-up.
    bool sleeping_ = false;
    bool wakeSent_ = false;
    std::mutex tasksMutex_;
    std::map<std::uint64_t, LiveTask> live_;
    std::map<std::uint64_t, std::shared_ptr<Task>> stored_;  // until their completion is delivered
    std::atomic<std::uint64_t> nextId_{1};
    std::vector<Event> events_;
    bool invalidated_ = false;
    bool storeDirty_ = false;
    std::map<std::uint64_t, std::string> storeEntries_;  // encoded store entries by task
    std::vector<std::uint64_t> storeChangedIds_;         // tasks whose entries are to be written again
    std::vector<std::uint64_t> storeRemoved_;            // tasks that have left the store since it was written
    struct ServerSlots {
        int running = 0;
        std::deque<std::shared_ptr<Task>> waiting;
    };
    std::map<std::string, ServerSlots> servers_;  // download transfers by server
    bool slotsFreed_ = false;
    bool gateOpen_ = false;
    Clock::time_point lastSweep_;
    Clock::time_point gateDeadline_;
    std::vector<std::shared_ptr<Task>> restoredRunning_, restoredHeld_;
};

}  // namespace platform::net::detail
