#include "platform/net/curl_session.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/net/session_backend.h"
#include "platform/net/url_errors.h"

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr long kMaxRedirects = 16;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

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

enum class Kind { data, download };

class SessionCore;

// One task's state. Fields under `m` are read by any thread through the task
// object; the rest belong to the session's thread.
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
  bool awaitingDisposition = false;    // response delivered, answer pending
  std::optional<CURLcode> doneWhileAwaiting;
  long status = 0;
  Headers responseHeaders;
  Clock::time_point lastActivity;
  std::chrono::milliseconds timeout{60000};

  TaskState getState() const {
    std::lock_guard lock(m);
    return state;
  }
  void setState(TaskState s) {
    std::lock_guard lock(m);
    state = s;
  }
  std::string link() const {
    std::lock_guard lock(m);
    return request && request->url ? request->url->absoluteString() : std::string();
  }
};

class CurlSession;

class SessionCore : public std::enable_shared_from_this<SessionCore> {
 public:
  SessionCore(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate)
      : configuration_(std::move(configuration)), delegate_(std::move(delegate)) {
    ensureCurlGlobal();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(std::max(1, configuration_.httpMaximumConnectionsPerHost)));
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  }
  ~SessionCore() {
    if (multi_) curl_multi_cleanup(multi_);
  }

  const URLSessionConfiguration& configuration() const { return configuration_; }

  void start(std::weak_ptr<CurlSession> owner) {
    owner_ = std::move(owner);
    auto self = shared_from_this();
    thread_ = std::thread([self] { self->run(); });
  }

  // Ends the thread once what is queued has run; the tasks of a background
  // session stay in its store.
  void shutdown() {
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
  std::shared_ptr<Obj> makeTask(Kind kind, std::optional<URLRequest> request) {
    auto t = std::make_shared<Task>(nextId_++, kind, weak_from_this());
    t->request = std::move(request);
    auto object = std::make_shared<Obj>(t);
    t->object = object;
    std::lock_guard lock(tasksMutex_);
    live_.emplace(t->id, LiveTask{t, object});
    return object;
  }

  // Called from any thread by the task objects.
  void resumeTask(const std::shared_ptr<Task>& t) {
    {
      std::lock_guard lock(t->m);
      if (t->state != TaskState::suspended) return;
      t->state = TaskState::running;
    }
    post([self = shared_from_this(), t] { self->startOrContinue(t); });
  }
  void suspendTask(const std::shared_ptr<Task>& t) {
    {
      std::lock_guard lock(t->m);
      if (t->state != TaskState::running) return;
      t->state = TaskState::suspended;
    }
    post([self = shared_from_this(), t] { self->pauseTransfer(t); });
  }
  void cancelTask(const std::shared_ptr<Task>& t) {
    {
      std::lock_guard lock(t->m);
      if (t->state == TaskState::completed || t->state == TaskState::canceling) return;
      t->state = TaskState::canceling;
    }
    post([self = shared_from_this(), t] { self->finish(t, urlError(kURLErrorCancelled, t->link())); });
  }

  void getTasks(std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>,
                                   std::vector<std::shared_ptr<URLSessionTask>>,
                                   std::vector<std::shared_ptr<URLSessionDownloadTask>>)>
                    handler) {
    post([self = shared_from_this(), handler = std::move(handler)] {
      std::vector<std::shared_ptr<URLSessionDataTask>> data;
      std::vector<std::shared_ptr<URLSessionDownloadTask>> downloads;
      for (const auto& [id, live] : self->liveTasks()) {
        if (live.task->finished) continue;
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

  std::map<std::uint64_t, LiveTask> liveTasks() {
    std::lock_guard lock(tasksMutex_);
    return live_;
  }

  void queueEvent(Event e) { events_.push_back(std::move(e)); }

  // Runs the queued delegate events, outside any libcurl callback.
  void deliverEvents() {
    while (!events_.empty()) {
      auto batch = std::move(events_);
      events_.clear();
      auto owner = ownerSession();
      auto delegate = delegate_.lock();
      for (auto& e : batch)
        if (owner && delegate) e(*delegate, *owner);
    }
  }

  std::shared_ptr<URLSession> ownerSession() const;

  void run() {
    while (true) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(queueMutex_);
        work.swap(queue_);
      }
      for (auto& fn : work) fn();
      deliverEvents();
      {
        std::lock_guard lock(queueMutex_);
        if (stopping_ && queue_.empty()) break;
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Task* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        if (auto t = findTask(raw)) transferDone(t, msg->data.result);
      }
      checkIdle();
      deliverEvents();
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
    }
    for (const auto& [id, live] : liveTasks()) releaseHandle(*live.task);
    std::lock_guard lock(tasksMutex_);
    live_.clear();
  }

  std::shared_ptr<Task> findTask(Task* raw) {
    std::lock_guard lock(tasksMutex_);
    for (const auto& [id, live] : live_)
      if (live.task.get() == raw) return live.task;
    return nullptr;
  }

  void startOrContinue(const std::shared_ptr<Task>& t) {
    if (t->finished || t->getState() != TaskState::running) return;
    if (t->easy) {  // a suspended transfer goes on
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
    if (!openTransfer(t, *request)) return finish(t, urlError(kURLErrorBadURL, link));
  }

  bool openTransfer(const std::shared_ptr<Task>& t, const URLRequest& request) {
    CURL* e = curl_easy_init();
    if (!e) return false;
    t->easy = e;
    const double seconds = request.timeoutInterval > 0 ? request.timeoutInterval
                                                       : configuration_.timeoutIntervalForRequest;
    t->timeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    t->lastActivity = Clock::now();
    t->status = 0;
    t->responseHeaders.clear();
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
    for (const auto& [k, v] : request.headers) {
      const std::string line = v.empty() ? k + ";" : k + ": " + v;
      t->headerList = curl_slist_append(t->headerList, line.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &SessionCore::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &SessionCore::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    return curl_multi_add_handle(multi_, e) == CURLM_OK;
  }

  void releaseHandle(Task& t) {
    if (t.easy) {
      curl_multi_remove_handle(multi_, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    if (t.headerList) {
      curl_slist_free_all(t.headerList);
      t.headerList = nullptr;
    }
    t.curlPaused = false;
  }

  void pauseTransfer(const std::shared_ptr<Task>& t) {
    if (t->easy && !t->curlPaused && !t->finished) {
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
      return core && core->finalHeaders(*t) ? len : 0;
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
    if (t->awaitingDisposition || t->getState() == TaskState::suspended) {
      t->curlPaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    auto core = t->core.lock();
    if (!core) return 0;
    return core->bodyData(*t, p, len) ? len : 0;
  }

  URLResponse makeResponse(Task& t) {
    URLResponse r;
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) r.url = platform::URL::fromString(effective);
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

  // The final response's headers are in. False aborts the transfer.
  bool finalHeaders(Task& t) {
    auto task = findTask(&t);
    if (!task) return false;
    const URLResponse response = makeResponse(t);
    {
      std::lock_guard lock(t.m);
      t.expected = response.expectedContentLength;
    }
    t.awaitingDisposition = true;
    auto object = std::dynamic_pointer_cast<URLSessionDataTask>(t.object.lock());
    auto self = shared_from_this();
    queueEvent([self, task, object, response](URLSessionDelegate& d, URLSession& s) {
      d.didReceiveResponse(s, object, response,
                           [self, task](ResponseDisposition disp) { self->answerResponse(task, disp); });
    });
    return true;
  }

  bool bodyData(Task& t, const char* p, size_t len) {
    {
      std::lock_guard lock(t.m);
      t.received += static_cast<std::int64_t>(len);
    }
    auto object = std::dynamic_pointer_cast<URLSessionDataTask>(t.object.lock());
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + len);
    queueEvent([object, bytes = std::move(bytes)](URLSessionDelegate& d, URLSession& s) {
      d.didReceiveData(s, object, bytes);
    });
    return true;
  }

  void transferDone(const std::shared_ptr<Task>& t, CURLcode result) {
    if (t->awaitingDisposition) {
      t->doneWhileAwaiting = result;
      return;
    }
    finishWithCurlResult(t, result);
  }

  void finishWithCurlResult(const std::shared_ptr<Task>& t, CURLcode result) {
    if (result == CURLE_OK) return finish(t, std::nullopt);
    finish(t, errorForCurlCode(result, t->link()));
  }

  // Ends a task: releases its transfer and queues its one completion event.
  void finish(const std::shared_ptr<Task>& t, std::optional<Error> error) {
    if (t->finished) return;
    t->finished = true;
    t->awaitingDisposition = false;
    releaseHandle(*t);
    t->setState(TaskState::completed);
    auto object = t->object.lock();
    auto self = shared_from_this();
    queueEvent([self, t, object, error = std::move(error)](URLSessionDelegate& d, URLSession& s) {
      d.didCompleteWithError(s, object, error);
    });
    std::lock_guard lock(tasksMutex_);
    live_.erase(t->id);
  }

  void checkIdle() {
    const auto now = Clock::now();
    for (const auto& [id, live] : liveTasks()) {
      Task& t = *live.task;
      if (!t.easy || t.finished || t.awaitingDisposition || t.curlPaused) continue;
      if (t.getState() != TaskState::running) continue;
      if (now - t.lastActivity >= t.timeout) finish(live.task, urlError(kURLErrorTimedOut, t.link()));
    }
  }

  const URLSessionConfiguration configuration_;
  const std::weak_ptr<URLSessionDelegate> delegate_;
  std::weak_ptr<CurlSession> owner_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex queueMutex_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::mutex tasksMutex_;
  std::map<std::uint64_t, LiveTask> live_;
  std::atomic<std::uint64_t> nextId_{1};
  std::vector<Event> events_;
  bool invalidated_ = false;
};

// The task objects handed out: thin fronts over the shared task state.
template <class Interface>
class TaskObject final : public Interface {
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
    std::lock_guard lock(t_->m);
    t_->description = text;
  }
  std::int64_t countOfBytesReceived() const override {
    std::lock_guard lock(t_->m);
    return t_->received;
  }
  std::int64_t countOfBytesExpectedToReceive() const override {
    std::lock_guard lock(t_->m);
    return t_->expected;
  }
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

class CurlSession final : public URLSession {
 public:
  explicit CurlSession(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}
  ~CurlSession() override { core_->shutdown(); }

  const URLSessionConfiguration& configuration() const override { return core_->configuration(); }
  std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request) override {
    return core_->makeTask<DataTaskObject>(Kind::data, request);
  }
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest&) override { return nullptr; }
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const Bytes&) override { return nullptr; }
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

std::shared_ptr<URLSession> SessionCore::ownerSession() const { return owner_.lock(); }

}  // namespace

std::shared_ptr<URLSession> makeCurlSession(const URLSessionConfiguration& configuration,
                                            std::weak_ptr<URLSessionDelegate> delegate) {
  auto core = std::make_shared<SessionCore>(configuration, std::move(delegate));
  auto session = std::make_shared<CurlSession>(core);
  core->start(session);
  return session;
}

std::shared_ptr<URLSession> makeBackendSession(const URLSessionConfiguration& configuration,
                                               std::weak_ptr<URLSessionDelegate> delegate) {
  return makeCurlSession(configuration, std::move(delegate));
}

}  // namespace platform::net
