#include "platform/net/curl_session.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/path.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/session_backend.h"
#include "platform/net/session_store.h"
#include "platform/net/url_errors.h"

namespace platform::net {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr long kMaxRedirects = 16;
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// At most this often a data-written event per task, and one at the end.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
// A restarted session holds back its restored work until the main queue has
// turned once (its creator has built its records), or this long at most.
constexpr auto kRestoreGrace = std::chrono::milliseconds(1500);
constexpr int kMaxRestartsFromZero = 3;
constexpr long kDownloadBufferSize = 256 * 1024;
constexpr std::size_t kSpareHandles = 8;
// How often idle transfers and due data-written events are looked for.
constexpr auto kSweepInterval = std::chrono::milliseconds(50);

void ensureCurlGlobal() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::string> headerValue(const Headers& headers, const char* name) {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name) == 0) return v;
  return std::nullopt;
}

// "bytes a-b/total" → (a, total); total -1 for "*".
std::optional<std::pair<std::int64_t, std::int64_t>> parseContentRange(const std::string& value) {
  long long a = 0, b = 0, total = -1;
  char star = 0;
  if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld", &a, &b, &total) == 3) return std::make_pair(a, total);
  if (std::sscanf(value.c_str(), "bytes %lld-%lld/%c", &a, &b, &star) == 3 && star == '*')
    return std::make_pair(a, -1LL);
  return std::nullopt;
}

std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool isWithin(const std::string& path, const std::string& folder) {
  std::error_code ec;
  const std::string p = fs::weakly_canonical(path, ec).string();
  const std::string f = fs::weakly_canonical(folder, ec).string();
  return !ec && p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

// Resume data of a background session keeps its partial data in the resume/
// folder of a session's store; nothing else is taken over from resume data.
bool isStoredResumeFile(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  return !ec && isWithin(p.string(), SessionStore::sessionsRoot()) && p.parent_path().filename() == "resume";
}

// Resume data of a session without a store keeps its partial data in the
// temporary folder, under names of ours.
bool isScratchResumeFile(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  const std::string name = p.filename().string();
  return !ec && p.parent_path() == fs::weakly_canonical(fs::temp_directory_path(), ec) &&
         name.rfind("pellamo-", 0) == 0 && name.find("-resume-") != std::string::npos;
}

Error statusError(long status, const std::string& link) {
  Error e = urlError(kURLErrorBadServerResponse, link);
  e.description = "The server answered with HTTP status " + std::to_string(status) + " instead of the file.";
  e.userInfo[kURLErrorHTTPStatusCodeKey] = static_cast<std::int64_t>(status);
  return e;
}

enum class Kind { data, download };

class SessionCore;
class TransferWorker;

// One task's state. Fields under `m` are read by any thread through the task
// object; the rest belong to the session's thread, except that while a
// download's transfer runs on a worker (see TransferWorker) the fields its
// libcurl callbacks touch belong to that worker: status, responseHeaders,
// fd, requestOffset, rangeRequested, abortError and restartFromZero. The
// worker writes the validators under `m` too, since the store reads them.
struct Task {
  Task(std::uint64_t i, Kind k, std::weak_ptr<SessionCore> c) : id(i), kind(k), core(std::move(c)) {}

  const std::uint64_t id;
  const Kind kind;
  const std::weak_ptr<SessionCore> core;
  std::weak_ptr<URLSessionTask> object;

  mutable std::mutex m;
  std::optional<URLRequest> request;
  std::string description;
  TaskState state = TaskState::suspended;
  std::int64_t received = 0;
  std::int64_t expected = -1;

  // Session thread only.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  bool finished = false;               // the completion event is queued
  bool curlPaused = false;             // the write callback paused the transfer
  bool awaitingDisposition = false;    // data: response delivered, answer pending
  std::optional<CURLcode> doneWhileAwaiting;
  long status = 0;
  Headers responseHeaders;
  std::atomic<Clock::time_point> lastActivity{Clock::time_point{}};
  std::chrono::milliseconds timeout{60000};

  // Download tasks.
  std::string partialPath;
  int fd = -1;
  std::int64_t requestOffset = 0;  // bytes of the file when the current request started
  bool rangeRequested = false;
  std::string lastModified, etag;  // validators of the partial data (written under `m` while on a worker)
  std::optional<Error> abortError; // why a callback stopped the transfer
  bool restartFromZero = false;
  int restarts = 0;
  std::int64_t unreported = 0;     // under `m`: bytes not yet told in a data-written event
  Clock::time_point lastReport;
  bool stored = false;             // kept in the background session's store
  bool storeChanged = true;        // its entry in the store is to be written again
  bool fileDone = false;           // the file is complete
  bool finishDelivered = false;
  std::optional<Error> endError;
  bool held = false;               // restored with events still to deliver
  TransferWorker* worker = nullptr; // runs the current transfer, when one does
  std::uint64_t transferSerial = 0; // counts the transfers opened

  TaskState getState() const {
    std::lock_guard lock(m);
    return state;
  }
  void setState(TaskState s) {
    std::lock_guard lock(m);
    state = s;
  }
  void setReceived(std::int64_t n) {
    std::lock_guard lock(m);
    received = n;
  }
  std::int64_t getReceived() const {
    std::lock_guard lock(m);
    return received;
  }
  std::int64_t getExpected() const {
    std::lock_guard lock(m);
    return expected;
  }
  void setExpected(std::int64_t n) {
    std::lock_guard lock(m);
    expected = n;
  }
  std::string link() const {
    std::lock_guard lock(m);
    return request && request->url ? request->url->absoluteString() : std::string();
  }
};

// A thread with a curl multi handle of its own that runs download transfers,
// so that many transfers at once spread over the cores instead of sharing the
// session's thread. A transfer is handed over whole (attach) and stays on its
// worker until it is done or taken back (detach, which returns once the
// worker has let go, so that the session's thread owns the task's transfer
// fields again). A worker delivers no event: a finished transfer leaves the
// worker and goes to `done`, which passes it on to the session's thread.
class TransferWorker {
 public:
  using Done = std::function<void(const std::shared_ptr<Task>&, std::uint64_t serial, CURLcode)>;

  TransferWorker(long maxHostConnections, Done done) : done_(std::move(done)) {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, maxHostConnections);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    thread_ = std::thread([this] { run(); });
  }
  ~TransferWorker() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    for (const auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_, easy);
    curl_multi_cleanup(multi_);
  }
  TransferWorker(const TransferWorker&) = delete;
  TransferWorker& operator=(const TransferWorker&) = delete;

  // Session's thread: the task's easy handle is set up and not yet added
  // anywhere. Returns at once; a handle the worker cannot take ends as a
  // finished transfer with an error.
  void attach(const std::shared_ptr<Task>& t) {
    ++load;
    async([this, t, easy = t->easy, serial = t->transferSerial] {
      if (curl_multi_add_handle(multi_, easy) == CURLM_OK)
        transfers_.emplace(easy, Transfer{t, serial});
      else
        done_(t, serial, CURLE_FAILED_INIT);
    });
  }
  // Session's thread: takes back a transfer that attach gave and that has
  // not been reported done.
  void detach(CURL* easy) {
    call([&] {
      if (transfers_.erase(easy)) curl_multi_remove_handle(multi_, easy);
    });
    --load;
  }
  // Session's thread: a transfer reported done has left the worker.
  void left() { --load; }

  std::size_t load = 0;  // transfers given and still there; the session's thread's

 private:
  struct Transfer {
    std::shared_ptr<Task> task;
    std::uint64_t serial;
  };

  // Runs fn on the worker between two turns of its multi handle.
  void async(std::function<void()> fn) {
    {
      std::lock_guard lock(m_);
      inbox_.push_back(std::move(fn));
    }
    curl_multi_wakeup(multi_);
  }
  // The same, and waits until it has run.
  void call(const std::function<void()>& fn) {
    bool done = false;
    async([&] {
      fn();
      {
        std::lock_guard lock(m_);
        done = true;
      }
      cv_.notify_all();
    });
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return done; });
  }

  void run() {
    for (;;) {
      std::vector<std::function<void()>> work;
      {
        std::lock_guard lock(m_);
        work.swap(inbox_);
        if (stopping_ && work.empty()) break;
      }
      for (auto& fn : work) fn();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi_, easy);
        auto it = transfers_.find(easy);
        if (it == transfers_.end()) continue;
        Transfer transfer = std::move(it->second);
        transfers_.erase(it);
        done_(transfer.task, transfer.serial, result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  const Done done_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> inbox_;
  bool stopping_ = false;
  std::map<CURL*, Transfer> transfers_;  // the worker's own
};

class SessionCore : public std::enable_shared_from_this<SessionCore> {
 public:
  SessionCore(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate,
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
  ~SessionCore() {
    for (CURL* e : spareHandles_) curl_easy_cleanup(e);
    if (multi_) curl_multi_cleanup(multi_);
  }

  const URLSessionConfiguration& configuration() const { return configuration_; }

  // The session object outlives the thread: its destructor ends the thread
  // (see shutdown) before it is gone.
  void start(URLSession* owner) {
    owner_ = owner;
    if (store_) restore();
    auto self = shared_from_this();
    thread_ = std::thread([self] { self->run(); });
  }

  // Ends the thread once what is queued has run; the tasks of a background
  // session stay in its store.
  void shutdown() {
    ownerGone_ = true;  // no event reaches the session from here on
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == thread_.get_id())
      thread_.detach();  // the thread holds its own reference and ends after this turn
    else
      thread_.join();
  }

  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(queueMutex_);
      if (stopping_) return;
      queue_.push_back(std::move(fn));
    }
    curl_multi_wakeup(multi_);
  }

  template <class Obj>
  std::shared_ptr<Obj> makeTask(Kind kind, std::optional<URLRequest> request,
                                const std::function<void(Task&)>& prepare = {}) {
    auto t = std::make_shared<Task>(nextId_++, kind, weak_from_this());
    t->request = std::move(request);
    if (kind == Kind::download) {
      t->partialPath = partialPathFor(t->id);
      t->stored = store_.has_value();
    }
    if (prepare) prepare(*t);
    auto object = std::make_shared<Obj>(t);
    t->object = object;
    {
      std::lock_guard lock(tasksMutex_);
      live_.emplace(t->id, LiveTask{t, object});
      if (t->stored) stored_.emplace(t->id, t);
    }
    if (t->stored) post([self = shared_from_this(), t] { self->markStored(*t); });
    return object;
  }

  // The partial data that resume data points at becomes the new task's own.
  template <class Obj>
  std::shared_ptr<Obj> makeTaskFromResumeData(const Bytes& data) {
    auto info = decodeResumeData(data);
    if (!info) return makeTask<Obj>(Kind::download, std::nullopt);
    return makeTask<Obj>(Kind::download, info->request, [&](Task& t) {
      std::error_code ec;
      fs::create_directories(path::deletingLastPathComponent(t.partialPath), ec);
      const bool ours = isStoredResumeFile(info->partialPath) || isScratchResumeFile(info->partialPath);
      if (!ours || ::rename(info->partialPath.c_str(), t.partialPath.c_str()) != 0) return;
      std::int64_t size = fileSize(t.partialPath);
      if (size > info->offset && ::truncate(t.partialPath.c_str(), info->offset) == 0) size = info->offset;
      t.lastModified = info->lastModified;
      t.etag = info->etag;
      t.received = std::max<std::int64_t>(0, size);
      t.expected = info->expected;
    });
  }

  // Called from any thread by the task objects.
  void resumeTask(const std::shared_ptr<Task>& t) {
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
  void suspendTask(const std::shared_ptr<Task>& t) {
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
  void cancelTask(const std::shared_ptr<Task>& t) {
    if (!beginCancel(*t)) return;
    post([self = shared_from_this(), t] { self->finish(t, urlError(kURLErrorCancelled, t->link())); });
  }
  void cancelProducingResumeData(const std::shared_ptr<Task>& t, std::function<void(std::optional<Bytes>)> handler) {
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
  void taskChanged(const std::shared_ptr<Task>& t) {
    if (t->stored) post([self = shared_from_this(), t] { self->markStored(*t); });
  }

  void getTasks(std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>,
                                   std::vector<std::shared_ptr<URLSessionTask>>,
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

  void invalidateAndCancel() {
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

  // The response's answer from the delegate; any thread, first answer counts.
  void answerResponse(const std::shared_ptr<Task>& t, ResponseDisposition disposition) {
    post([self = shared_from_this(), t, disposition] {
      if (!t->awaitingDisposition || t->finished) return;
      t->awaitingDisposition = false;
      t->lastActivity = Clock::now();
      if (disposition == ResponseDisposition::cancel) {
        t->setState(TaskState::canceling);
        self->finish(t, urlError(kURLErrorCancelled, t->link()));
      } else {
        if (t->curlPaused && t->getState() == TaskState::running) {
          t->curlPaused = false;
          curl_easy_pause(t->easy, CURLPAUSE_CONT);  // hands over what was held back
        }
        if (t->doneWhileAwaiting) self->finishWithCurlResult(t, *t->doneWhileAwaiting);
      }
    });
  }

 private:
  struct LiveTask {
    std::shared_ptr<Task> task;
    std::shared_ptr<URLSessionTask> object;
  };
  using Event = std::function<void(URLSessionDelegate&, URLSession&)>;

  static bool beginCancel(Task& t) {
    std::lock_guard lock(t.m);
    if (t.state == TaskState::completed || t.state == TaskState::canceling) return false;
    t.state = TaskState::canceling;
    return true;
  }

  std::map<std::uint64_t, LiveTask> liveTasks() {
    std::lock_guard lock(tasksMutex_);
    return live_;
  }

  std::string partialPathFor(std::uint64_t id) const {
    if (store_) return store_->partialPath(id);
    return (fs::temp_directory_path() / (scratchPrefix_ + std::to_string(id) + ".part")).string();
  }
  std::string newResumePath() const {
    if (store_) return store_->newResumePath();
    static std::atomic<unsigned> n{0};
    return (fs::temp_directory_path() / (scratchPrefix_ + "resume-" + std::to_string(n++) + ".part")).string();
  }

  void queueEvent(Event e) { events_.push_back(std::move(e)); }

  // Runs the queued delegate events, outside any libcurl callback. Without a
  // session or delegate to take them, a background session's events stay in
  // its store for the next run.
  void deliverEvents() {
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

  void run() {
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
      flushStore();
      deliverEvents();
      flushStore();
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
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

  std::shared_ptr<Task> findTask(Task* raw) {
    std::lock_guard lock(tasksMutex_);
    for (const auto& [id, live] : live_)
      if (live.task.get() == raw) return live.task;
    return nullptr;
  }

  // --- the store of a background session

  void restore() {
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
      auto object = std::make_shared<DownloadTaskObjectHolder>(t);
      t->object = object->object;
      live_.emplace(t->id, LiveTask{t, object->object});
      stored_.emplace(t->id, t);
    }
    nextId_ = maxId + 1;
  }

  // Restored work starts: running transfers go on, then the events held from
  // the earlier run are delivered, closed by the all-events-delivered event.
  void openGate() {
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

  void markStored(Task& t) {
    if (!t.stored) return;
    t.storeChanged = true;
    storeDirty_ = true;
  }

  // Writes the store when something changed: each task's entry is encoded
  // again only when that task changed.
  void flushStore() {
    if (!store_ || !storeDirty_) return;
    storeDirty_ = false;
    std::map<std::uint64_t, std::shared_ptr<Task>> tasks;
    {
      std::lock_guard lock(tasksMutex_);
      tasks = stored_;
    }
    std::vector<std::string> entries;
    for (const auto& [id, t] : tasks) {
      if (t->storeChanged || !storeEntries_.count(id)) {
        t->storeChanged = false;
        StoredTask st;
        st.id = id;
        {
          std::lock_guard lock(t->m);
          st.description = t->description;
          if (t->request) st.request = *t->request;
          st.state = t->state == TaskState::running ? TaskState::running : TaskState::suspended;
          st.expected = t->expected;
          st.lastModified = t->lastModified;
          st.etag = t->etag;
        }
        st.finished = t->fileDone;
        st.finishDelivered = t->finishDelivered;
        st.error = t->endError;
        storeEntries_[id] = SessionStore::encode(st);
      }
      entries.push_back(storeEntries_[id]);
    }
    if (!store_->saveEncoded(entries)) storeDirty_ = true;  // tried again next turn
  }

  // --- transfers

  void startOrContinue(const std::shared_ptr<Task>& t) {
    if (t->finished || t->getState() != TaskState::running || !gateOpen_) return;
    if (t->easy) {  // a suspended data transfer goes on
      if (t->curlPaused && !t->awaitingDisposition) {
        t->curlPaused = false;
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
      }
      t->lastActivity = Clock::now();
      return;
    }
    std::optional<URLRequest> request;
    {
      std::lock_guard lock(t->m);
      request = t->request;
    }
    if (!request || !request->url) return finish(t, urlError(kURLErrorBadURL));
    const std::string link = request->url->absoluteString();
    std::string scheme = request->url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
    if (scheme != "http" && scheme != "https") return finish(t, urlError(kURLErrorUnsupportedURL, link));
    if (t->kind == Kind::download) return startDownload(t, *request);
    if (!openTransfer(t, *request, {})) return finish(t, urlError(kURLErrorBadURL, link));
  }

  // Opens the partial file and asks for the rest of it, guarded by If-Range
  // (Last-Modified first, else a strong ETag); data that cannot be guarded is
  // dropped and the file starts from zero.
  void startDownload(const std::shared_ptr<Task>& t, const URLRequest& request) {
    if (t->fd < 0) {
      std::error_code ec;
      fs::create_directories(path::deletingLastPathComponent(t->partialPath), ec);
      // Never through a symbolic link another user placed where our partial file goes.
      t->fd = ::open(t->partialPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (t->fd < 0) return finish(t, fileWriteError(errno));
    }
    std::int64_t size = ::lseek(t->fd, 0, SEEK_END);
    const std::string validator =
        !t->lastModified.empty() ? t->lastModified : (t->etag.rfind("W/", 0) == 0 ? std::string() : t->etag);
    if (size > 0 && validator.empty()) {
      if (::ftruncate(t->fd, 0) != 0) return finish(t, fileWriteError(errno));
      size = ::lseek(t->fd, 0, SEEK_SET);
    }
    if (size <= 0) {
      size = 0;
      t->lastModified.clear();
      t->etag.clear();
    }
    t->requestOffset = size;
    t->rangeRequested = size > 0;
    t->setReceived(size);
    t->unreported = 0;
    t->lastReport = Clock::now();
    Headers extra;
    if (t->rangeRequested) extra.emplace_back("If-Range", validator);
    const std::string range = t->rangeRequested ? std::to_string(size) + "-" : std::string();
    if (!openTransfer(t, request, extra, range)) return finish(t, urlError(kURLErrorBadURL, request.url->absoluteString()));
  }

  bool openTransfer(const std::shared_ptr<Task>& t, const URLRequest& request, const Headers& extra,
                    const std::string& range = {}) {
    CURL* e = takeHandle();
    if (!e) return false;
    t->easy = e;
    const double seconds = request.timeoutInterval > 0 ? request.timeoutInterval
                                                       : configuration_.timeoutIntervalForRequest;
    t->timeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    t->lastActivity = Clock::now();
    t->status = 0;
    t->responseHeaders.clear();
    t->abortError.reset();
    t->restartFromZero = false;  // a request to restart that was never acted on is not this transfer's
    curl_easy_setopt(e, CURLOPT_URL, request.url->absoluteString().c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->timeout.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Pellamo/0.1");
    if (request.httpMethod == "HEAD")
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else if (request.httpMethod != "GET")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
    for (const auto& headers : {request.headers, extra}) {
      for (const auto& [k, v] : headers) {
        const std::string line = v.empty() ? k + ";" : k + ": " + v;
        t->headerList = curl_slist_append(t->headerList, line.c_str());
      }
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &SessionCore::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &SessionCore::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    if (t->kind == Kind::data)
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // a download keeps the server's bytes, for ranges
    else
      curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    if (!range.empty()) curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
    if (t->kind == Kind::download) {
      ++t->transferSerial;
      t->worker = pickWorker();
      t->worker->attach(t);
      return true;
    }
    return curl_multi_add_handle(multi_, e) == CURLM_OK;
  }

  // Easy handles are kept for the next transfers (many short checks make one
  // each), reset to the defaults.
  CURL* takeHandle() {
    if (spareHandles_.empty()) return curl_easy_init();
    CURL* e = spareHandles_.back();
    spareHandles_.pop_back();
    return e;
  }
  void giveBackHandle(CURL* e) {
    if (spareHandles_.size() >= kSpareHandles) return curl_easy_cleanup(e);
    curl_easy_reset(e);
    spareHandles_.push_back(e);
  }

  // The least busy worker; a new one while every worker has a transfer and
  // there are fewer than twice the cores (a transfer of its own per thread
  // holds its share of the processor beside other busy programs).
  TransferWorker* pickWorker() {
    TransferWorker* best = nullptr;
    for (const auto& w : workers_)
      if (!best || w->load < best->load) best = w.get();
    const std::size_t most = 2 * std::max(1u, std::thread::hardware_concurrency());
    if (!best || (best->load > 0 && workers_.size() < most)) {
      workers_.push_back(std::make_unique<TransferWorker>(
          static_cast<long>(std::max(1, configuration_.httpMaximumConnectionsPerHost)),
          [this](const std::shared_ptr<Task>& t, std::uint64_t serial, CURLcode result) {
            post([self = shared_from_this(), t, serial, result] { self->workerTransferDone(t, serial, result); });
          }));
      best = workers_.back().get();
    }
    return best;
  }

  // A transfer that a worker ran is done; a transfer stopped or replaced
  // meanwhile has nothing more to say.
  void workerTransferDone(const std::shared_ptr<Task>& t, std::uint64_t serial, CURLcode result) {
    if (t->finished || !t->easy || t->transferSerial != serial) return;
    if (t->worker) t->worker->left();
    t->worker = nullptr;  // nothing to take back
    transferDone(t, result);
  }

  void releaseHandle(Task& t) {
    if (t.easy) {
      if (t.worker) {
        t.worker->detach(t.easy);
        t.worker = nullptr;
      } else if (t.kind == Kind::data) {  // a download's transfer has already left its worker
        curl_multi_remove_handle(multi_, t.easy);
      }
      giveBackHandle(t.easy);
      t.easy = nullptr;
    }
    if (t.headerList) {
      curl_slist_free_all(t.headerList);
      t.headerList = nullptr;
    }
    t.curlPaused = false;
  }

  // Stops the transfer and closes the partial file; the data stays.
  void stopTransfer(Task& t) {
    releaseHandle(t);
    if (t.fd >= 0) {
      ::close(t.fd);
      t.fd = -1;
    }
  }

  void pauseTransfer(const std::shared_ptr<Task>& t) {
    if (t->finished) return;
    if (t->kind == Kind::download) {  // goes on later with a range request
      stopTransfer(*t);  // first, so that every byte written is told
      reportProgress(true, t.get());
      return;
    }
    if (t->easy && !t->curlPaused) {
      curl_easy_pause(t->easy, CURLPAUSE_ALL);
      t->curlPaused = true;
    }
  }

  // --- libcurl callbacks: they only record; events go out after the turn.

  static size_t onHeader(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Task*>(ud);
    const size_t len = size * n;
    const std::string_view line(p, len);
    t->lastActivity = Clock::now();
    if (line.rfind("HTTP/", 0) == 0) {
      t->responseHeaders.clear();
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 100 && code < 200) return len;
      const bool redirect = (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) &&
                            headerValue(t->responseHeaders, "Location");
      if (redirect) return len;
      t->status = code;
      auto core = t->core.lock();
      if (!core) return 0;
      const bool go = t->kind == Kind::data ? core->dataHeaders(*t) : core->downloadHeaders(*t);
      return go ? len : 0;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
      t->responseHeaders.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return len;
  }

  static size_t onData(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Task*>(ud);
    const size_t len = size * n;
    t->lastActivity = Clock::now();
    if (t->kind == Kind::download) return writeBody(*t, p, len) ? len : 0;
    if (t->awaitingDisposition || t->getState() == TaskState::suspended) {
      t->curlPaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    auto core = t->core.lock();
    if (!core) return 0;
    core->dataBody(*t, p, len);
    return len;
  }

  URLResponse makeResponse(Task& t) {
    URLResponse r;
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    {
      std::lock_guard lock(t.m);
      if (t.request && t.request->url && (!effective || t.request->url->absoluteString() == effective))
        r.url = t.request->url;  // not redirected: no need to parse it again
    }
    if (!r.url && effective) r.url = platform::URL::fromString(effective);
    if (!r.url) r.url = platform::URL::fromString(t.link());
    r.statusCode = static_cast<int>(t.status);
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    r.expectedContentLength = length;
    if (auto type = headerValue(t.responseHeaders, "Content-Type")) {
      std::string mime = trim(type->substr(0, type->find(';')));
      std::transform(mime.begin(), mime.end(), mime.begin(), ::tolower);
      r.mimeType = mime;
    }
    r.headers = t.responseHeaders;
    return r;
  }

  // Data task: the final response is handed to the delegate, and the body
  // waits for its answer.
  bool dataHeaders(Task& t) {
    auto task = findTask(&t);
    if (!task) return false;
    const URLResponse response = makeResponse(t);
    t.setExpected(response.expectedContentLength);
    t.awaitingDisposition = true;
    auto object = std::dynamic_pointer_cast<URLSessionDataTask>(t.object.lock());
    auto self = shared_from_this();
    queueEvent([self, task, object, response](URLSessionDelegate& d, URLSession& s) {
      d.didReceiveResponse(s, object, response,
                           [self, task](ResponseDisposition disp) { self->answerResponse(task, disp); });
    });
    return true;
  }

  void dataBody(Task& t, const char* p, size_t len) {
    {
      std::lock_guard lock(t.m);
      t.received += static_cast<std::int64_t>(len);
    }
    auto object = std::dynamic_pointer_cast<URLSessionDataTask>(t.object.lock());
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + len);
    queueEvent([object, bytes = std::move(bytes)](URLSessionDelegate& d, URLSession& s) {
      d.didReceiveData(s, object, bytes);
    });
  }

  // Download task: only a success status brings a body into the file. A
  // range answered in full (200) starts the file again; a range answered for
  // a changed file, or refused, asks again from zero. False stops the transfer.
  bool downloadHeaders(Task& t) {
    const long code = t.status;
    const auto lastModified = headerValue(t.responseHeaders, "Last-Modified");
    const auto etag = headerValue(t.responseHeaders, "ETag");
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t.rangeRequested) {
      if (code == 206) {
        const auto range = parseContentRange(headerValue(t.responseHeaders, "Content-Range").value_or(""));
        const bool sameFile = (t.etag.empty() || !etag || *etag == t.etag) &&
                              (t.lastModified.empty() || !lastModified || *lastModified == t.lastModified);
        if (!range || range->first != t.requestOffset || !sameFile) {
          t.restartFromZero = true;
          return false;
        }
        t.setExpected(range->second);
        markStoredFromWorker(t);
        return true;
      }
      if (code == 416) {
        t.restartFromZero = true;
        return false;
      }
      if (code >= 200 && code <= 299) {  // the whole file again: never splice it onto the old part
        if (::ftruncate(t.fd, 0) != 0 || ::lseek(t.fd, 0, SEEK_SET) != 0) {
          t.abortError = fileWriteError(errno);
          return false;
        }
        t.requestOffset = 0;
        t.rangeRequested = false;
        std::lock_guard lock(t.m);
        t.received = 0;
        t.unreported = 0;
      }
    }
    if (code < 200 || code > 299 || code == 206) {
      t.abortError = statusError(code, t.link());
      return false;
    }
    {
      std::lock_guard lock(t.m);
      t.lastModified = lastModified.value_or("");
      t.etag = etag.value_or("");
      t.expected = length;
    }
    markStoredFromWorker(t);
    return true;
  }

  // The store takes a change that a worker made on the session's thread.
  void markStoredFromWorker(Task& t) {
    if (!t.stored) return;
    if (auto task = findTask(&t)) post([self = shared_from_this(), task] { self->markStored(*task); });
  }

  static bool writeBody(Task& t, const char* p, size_t len) {
    size_t done = 0;
    while (done < len) {
      const ssize_t n = ::write(t.fd, p + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        t.abortError = fileWriteError(n < 0 ? errno : ENOSPC);
        break;
      }
      done += static_cast<size_t>(n);
    }
    {
      std::lock_guard lock(t.m);
      t.received += static_cast<std::int64_t>(done);
      t.unreported += static_cast<std::int64_t>(done);
    }
    return done == len;
  }

  // Data-written events: a few per second per task, and the rest at once when forced.
  void reportProgress(bool force, Task* only = nullptr) {
    const auto now = Clock::now();
    for (const auto& [id, live] : liveTasks()) {
      Task& t = *live.task;
      if ((only && &t != only) || t.kind != Kind::download) continue;
      if (!force && now - t.lastReport < kProgressInterval) continue;
      std::int64_t written = 0, total = 0, expected = 0;
      {
        std::lock_guard lock(t.m);  // a worker may be writing the file meanwhile
        if (t.unreported <= 0) continue;
        written = t.unreported;
        total = t.received;
        expected = t.expected;
        t.unreported = 0;
      }
      t.lastReport = now;
      auto object = std::dynamic_pointer_cast<URLSessionDownloadTask>(live.object);
      queueEvent([object, written, total, expected](URLSessionDelegate& d, URLSession& s) {
        d.didWriteData(s, object, written, total, expected);
      });
    }
  }

  void transferDone(const std::shared_ptr<Task>& t, CURLcode result) {
    if (t->kind == Kind::data) {
      if (t->awaitingDisposition) {
        t->doneWhileAwaiting = result;
        return;
      }
      return finishWithCurlResult(t, result);
    }
    if (t->restartFromZero) {
      t->restartFromZero = false;
      releaseHandle(*t);
      if (++t->restarts > kMaxRestartsFromZero) return finish(t, urlError(kURLErrorBadServerResponse, t->link()));
      if (::ftruncate(t->fd, 0) != 0) return finish(t, fileWriteError(errno));
      t->lastModified.clear();
      t->etag.clear();
      std::optional<URLRequest> request;
      {
        std::lock_guard lock(t->m);
        request = t->request;
      }
      return startDownload(t, *request);
    }
    if (t->abortError) return finish(t, t->abortError);
    if (result != CURLE_OK) return finishWithCurlResult(t, result);
    const std::int64_t expected = t->getExpected();
    if (expected >= 0 && t->getReceived() != expected)
      return finish(t, urlError(kURLErrorNetworkConnectionLost, t->link()));
    finish(t, std::nullopt);
  }

  void finishWithCurlResult(const std::shared_ptr<Task>& t, CURLcode result) {
    if (result == CURLE_OK) return finish(t, std::nullopt);
    finish(t, errorForCurlCode(result, t->link()));
  }

  // Hands the partial data over to resume data when it can be continued
  // safely (it has bytes and a validator); the task's own file is then gone.
  std::optional<Bytes> moveToResumeData(Task& t) {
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

  // Ends a task: releases its transfer and queues its one completion event.
  // A finished download first hands over its file; a failed one keeps its
  // partial data as resume data in the error where it can be continued.
  void finish(const std::shared_ptr<Task>& t, std::optional<Error> error) {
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

  void queueFinishEvent(const std::shared_ptr<Task>& t) {
    auto object = std::dynamic_pointer_cast<URLSessionDownloadTask>(t->object.lock());
    auto self = shared_from_this();
    queueEvent([self, t, object](URLSessionDelegate& d, URLSession& s) {
      d.didFinishDownloadingToURL(s, object, platform::URL::fileURLWithPath(t->partialPath));
      ::unlink(t->partialPath.c_str());
      t->finishDelivered = true;
      self->markStored(*t);
    });
  }

  void queueCompletionEvent(const std::shared_ptr<Task>& t, std::optional<Error> error) {
    auto object = t->object.lock();
    auto self = shared_from_this();
    queueEvent([self, t, object, error = std::move(error)](URLSessionDelegate& d, URLSession& s) {
      d.didCompleteWithError(s, object, error);
      std::lock_guard lock(self->tasksMutex_);
      if (t->stored && self->stored_.erase(t->id)) {
        self->storeEntries_.erase(t->id);
        self->storeDirty_ = true;
      }
      if (t->held) self->live_.erase(t->id);
    });
  }

  void checkIdle() {
    const auto now = Clock::now();
    for (const auto& [id, live] : liveTasks()) {
      Task& t = *live.task;
      if (!t.easy || t.finished || t.awaitingDisposition || t.curlPaused) continue;
      if (t.getState() != TaskState::running) continue;
      if (now - t.lastActivity.load() >= t.timeout) finish(live.task, urlError(kURLErrorTimedOut, t.link()));
    }
  }

  // Makes the public object of a restored task (the class is defined below).
  struct DownloadTaskObjectHolder {
    explicit DownloadTaskObjectHolder(std::shared_ptr<Task> t);
    std::shared_ptr<URLSessionTask> object;
  };

  const URLSessionConfiguration configuration_;
  const std::weak_ptr<URLSessionDelegate> delegate_;
  std::optional<SessionStore> store_;
  URLSession* owner_ = nullptr;
  std::atomic<bool> ownerGone_{false};
  CURLM* multi_ = nullptr;
  std::string scratchPrefix_;
  std::thread thread_;
  std::vector<std::unique_ptr<TransferWorker>> workers_;  // the session's thread's
  std::vector<CURL*> spareHandles_;                        // the session's thread's
  std::mutex queueMutex_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::mutex tasksMutex_;
  std::map<std::uint64_t, LiveTask> live_;
  std::map<std::uint64_t, std::shared_ptr<Task>> stored_;  // until their completion is delivered
  std::atomic<std::uint64_t> nextId_{1};
  std::vector<Event> events_;
  bool invalidated_ = false;
  bool storeDirty_ = false;
  std::map<std::uint64_t, std::string> storeEntries_;  // encoded store entries by task
  bool gateOpen_ = false;
  Clock::time_point lastSweep_;
  Clock::time_point gateDeadline_;
  std::vector<std::shared_ptr<Task>> restoredRunning_, restoredHeld_;
};

// The task objects handed out: thin fronts over the shared task state.
template <class Interface>
class TaskObject : public Interface {
 public:
  explicit TaskObject(std::shared_ptr<Task> t) : t_(std::move(t)) {}

  std::uint64_t taskIdentifier() const override { return t_->id; }
  std::optional<URLRequest> originalRequest() const override {
    std::lock_guard lock(t_->m);
    return t_->request;
  }
  TaskState state() const override { return t_->getState(); }
  std::string taskDescription() const override {
    std::lock_guard lock(t_->m);
    return t_->description;
  }
  void setTaskDescription(const std::string& text) override {
    {
      std::lock_guard lock(t_->m);
      t_->description = text;
    }
    if (auto c = t_->core.lock()) c->taskChanged(t_);
  }
  std::int64_t countOfBytesReceived() const override { return t_->getReceived(); }
  std::int64_t countOfBytesExpectedToReceive() const override { return t_->getExpected(); }
  void resume() override {
    if (auto c = t_->core.lock()) c->resumeTask(t_);
  }
  void suspend() override {
    if (auto c = t_->core.lock()) c->suspendTask(t_);
  }
  void cancel() override {
    if (auto c = t_->core.lock()) c->cancelTask(t_);
  }

 protected:
  std::shared_ptr<Task> t_;
};

using DataTaskObject = TaskObject<URLSessionDataTask>;

class DownloadTaskObject final : public TaskObject<URLSessionDownloadTask> {
 public:
  using TaskObject::TaskObject;
  void cancelByProducingResumeData(std::function<void(std::optional<Bytes>)> handler) override {
    if (auto c = t_->core.lock())
      c->cancelProducingResumeData(t_, std::move(handler));
    else if (handler)
      handler(std::nullopt);  // the session is gone: nothing to continue from
  }
};

SessionCore::DownloadTaskObjectHolder::DownloadTaskObjectHolder(std::shared_ptr<Task> t)
    : object(std::make_shared<DownloadTaskObject>(std::move(t))) {}

class CurlSession final : public URLSession {
 public:
  explicit CurlSession(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}
  ~CurlSession() override { core_->shutdown(); }

  const URLSessionConfiguration& configuration() const override { return core_->configuration(); }
  std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request) override {
    return core_->makeTask<DataTaskObject>(Kind::data, request);
  }
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request) override {
    return core_->makeTask<DownloadTaskObject>(Kind::download, request);
  }
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const Bytes& resumeData) override {
    return core_->makeTaskFromResumeData<DownloadTaskObject>(resumeData);
  }
  void getTasksWithCompletionHandler(
      std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>, std::vector<std::shared_ptr<URLSessionTask>>,
                         std::vector<std::shared_ptr<URLSessionDownloadTask>>)>
          handler) override {
    core_->getTasks(std::move(handler));
  }
  void invalidateAndCancel() override { core_->invalidateAndCancel(); }

 private:
  std::shared_ptr<SessionCore> core_;
};


}  // namespace

std::shared_ptr<URLSession> makeCurlSession(const URLSessionConfiguration& configuration,
                                            std::weak_ptr<URLSessionDelegate> delegate) {
  // A background session whose store cannot be had (held by another live
  // session, or a folder that cannot be written) still works, without
  // keeping its tasks over a restart; SessionStore::open says why in the log.
  std::optional<SessionStore> store =
      configuration.identifier ? SessionStore::open(*configuration.identifier) : std::optional<SessionStore>();
  auto core = std::make_shared<SessionCore>(configuration, std::move(delegate), std::move(store));
  auto session = std::make_shared<CurlSession>(core);
  core->start(session.get());
  return session;
}

std::shared_ptr<URLSession> makeBackendSession(const URLSessionConfiguration& configuration,
                                               std::weak_ptr<URLSessionDelegate> delegate) {
  return makeCurlSession(configuration, std::move(delegate));
}

}  // namespace platform::net
