// Transfers: opening them (on the session's thread, or handed to a worker
// for downloads), the libcurl callbacks that record what comes in, writing
// a download's body to its partial file, and what a transfer's end means.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/core/path.h"
#include "platform/net/curl_session_core.h"
#include "platform/net/url_errors.h"

namespace platform::net::detail {
namespace {

namespace fs = std::filesystem;

constexpr long kMaxRedirects = 16;
// At most this often a data-written event per task, and one at the end.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr int kMaxRestartsFromZero = 3;
constexpr long kDownloadBufferSize = 256 * 1024;
// A download's body goes to its file in writes of up to this many bytes...
constexpr std::size_t kWriteSize = 512 * 1024;
// ...and no later than this after its first byte came, so that progress
// still shows on a slow link and while a server pauses (writeGatheredWhenDue).
constexpr auto kGatherTime = std::chrono::milliseconds(100);
// Bodies (or their rests) shorter than this are written as they come.
constexpr std::int64_t kGatherFrom = 2 << 20;
constexpr std::size_t kSpareHandles = 8;

}  // namespace

void SessionCore::startOrContinue(const std::shared_ptr<Task>& t) {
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
void SessionCore::startDownload(const std::shared_ptr<Task>& t, const URLRequest& request) {
    if (!t->holdsSlot && !takeSlot(t, request)) return;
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
    if (!openTransfer(t, request, extra, range))
        return finish(t, urlError(kURLErrorBadURL, request.url->absoluteString()));
}

bool SessionCore::takeSlot(const std::shared_ptr<Task>& t, const URLRequest& request) {
    if (t->waitingForSlot) return false;
    std::string server = request.url->scheme() + "://" + request.url->host();
    std::transform(server.begin(), server.end(), server.begin(), ::tolower);
    server += ":" + std::to_string(request.url->port().value_or(server.rfind("https:", 0) == 0 ? 443 : 80));
    ServerSlots& slots = servers_[server];
    t->server = server;
    if (slots.waiting.empty() && slots.running < std::max(1, configuration_.httpMaximumConnectionsPerHost)) {
        ++slots.running;
        t->holdsSlot = true;
        return true;
    }
    slots.waiting.push_back(t);
    t->waitingForSlot = true;
    return false;
}

void SessionCore::giveBackSlot(Task& t) {
    if (!t.holdsSlot && !t.waitingForSlot) return;
    ServerSlots& slots = servers_[t.server];
    if (t.waitingForSlot) {
        std::erase_if(slots.waiting, [&](const std::shared_ptr<Task>& w) { return w.get() == &t; });
        t.waitingForSlot = false;
    }
    if (t.holdsSlot) {
        --slots.running;
        t.holdsSlot = false;
        slotsFreed_ = true;
    }
}

// Transfers that waited for a connection take the ones given back.
void SessionCore::startWaiting() {
    if (!slotsFreed_) return;
    slotsFreed_ = false;
    const int most = std::max(1, configuration_.httpMaximumConnectionsPerHost);
    for (auto it = servers_.begin(); it != servers_.end();) {
        ServerSlots& slots = it->second;
        while (slots.running < most && !slots.waiting.empty()) {
            auto t = std::move(slots.waiting.front());
            slots.waiting.pop_front();
            t->waitingForSlot = false;
            ++slots.running;
            t->holdsSlot = true;
            startOrContinue(t);  // gives the connection back at once when it ends here
            if (!t->easy && t->holdsSlot) giveBackSlot(*t);
        }
        it = slots.running == 0 && slots.waiting.empty() ? servers_.erase(it) : std::next(it);
    }
}

bool SessionCore::openTransfer(const std::shared_ptr<Task>& t, const URLRequest& request, const Headers& extra,
                               const std::string& range) {
    CURL* e = takeHandle();
    if (!e) return false;
    t->easy = e;
    const double seconds =
        request.timeoutInterval > 0 ? request.timeoutInterval : configuration_.timeoutIntervalForRequest;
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
CURL* SessionCore::takeHandle() {
    if (spareHandles_.empty()) return curl_easy_init();
    CURL* e = spareHandles_.back();
    spareHandles_.pop_back();
    return e;
}
void SessionCore::giveBackHandle(CURL* e) {
    if (spareHandles_.size() >= kSpareHandles) return curl_easy_cleanup(e);
    curl_easy_reset(e);
    spareHandles_.push_back(e);
}

// The least busy worker; a new one while every worker has a transfer and
// there are fewer than twice the cores (a transfer of its own per thread
// holds its share of the processor beside other busy programs).
TransferWorker* SessionCore::pickWorker() {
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
void SessionCore::workerTransferDone(const std::shared_ptr<Task>& t, std::uint64_t serial, CURLcode result) {
    if (t->finished || !t->easy || t->transferSerial != serial) return;
    if (t->worker) t->worker->left();
    t->worker = nullptr;  // nothing to take back
    transferDone(t, result);
}

void SessionCore::releaseHandle(Task& t) {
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
void SessionCore::stopTransfer(Task& t) {
    giveBackSlot(t);
    releaseHandle(t);
    if (t.fd >= 0) {
        writeGathered(t);  // a failure leaves the file shorter, and the counters say so
        ::close(t.fd);
        t.fd = -1;
    }
    std::vector<char>().swap(t.gathered);
}

void SessionCore::pauseTransfer(const std::shared_ptr<Task>& t) {
    if (t->finished) return;
    if (t->kind == Kind::download) {  // goes on later with a range request
        stopTransfer(*t);             // first, so that every byte written is told
        reportProgress(true, t.get());
        return;
    }
    if (t->easy && !t->curlPaused) {
        curl_easy_pause(t->easy, CURLPAUSE_ALL);
        t->curlPaused = true;
    }
}

// --- libcurl callbacks: they only record; events go out after the turn.

size_t SessionCore::onHeader(char* p, size_t size, size_t n, void* ud) {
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

size_t SessionCore::onData(char* p, size_t size, size_t n, void* ud) {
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

URLResponse SessionCore::makeResponse(Task& t) {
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
bool SessionCore::dataHeaders(Task& t) {
    auto task = findTask(&t);
    if (!task) return false;
    URLResponse response = makeResponse(t);
    t.setExpected(response.expectedContentLength);
    t.awaitingDisposition = true;
    auto object = std::dynamic_pointer_cast<URLSessionDataTask>(t.object.lock());
    auto self = shared_from_this();
    queueEvent([self, task, object, response = std::move(response)](URLSessionDelegate& d, URLSession& s) {
        d.didReceiveResponse(s, object, response,
                             [self, task](ResponseDisposition disp) { self->answerResponse(task, disp); });
    });
    return true;
}

void SessionCore::dataBody(Task& t, const char* p, size_t len) {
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
bool SessionCore::downloadHeaders(Task& t) {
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
            t.gathered.clear();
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

bool SessionCore::writeBody(Task& t, const char* p, size_t len) {
    if (t.gathered.capacity() == 0) {
        // A short rest of a file goes straight to it: gathering pays for itself
        // only over many writes.
        std::int64_t rest = -1;
        {
            std::lock_guard lock(t.m);
            if (t.expected >= 0) rest = t.expected - t.received;
        }
        if (rest >= 0 && rest < kGatherFrom) return writeOut(t, p, len);
        t.gathered.reserve(kWriteSize);
    }
    if (t.gathered.size() + len > t.gathered.capacity() && !writeGathered(t)) return false;
    if (len >= t.gathered.capacity()) return writeOut(t, p, len);
    const auto now = t.lastActivity.load();
    if (t.gathered.empty()) t.gatheredSince = now;
    t.gathered.insert(t.gathered.end(), p, p + len);
    if (t.gathered.size() == t.gathered.capacity() || now - t.gatheredSince >= kGatherTime) return writeGathered(t);
    return true;
}

bool SessionCore::writeGatheredWhenDue(Task& t, Clock::time_point now, Clock::time_point& wake) {
    if (t.gathered.empty()) return true;
    const auto due = t.gatheredSince + kGatherTime;
    if (now < due) {
        wake = std::min(wake, due);
        return true;
    }
    return writeGathered(t);
}

bool SessionCore::writeGathered(Task& t) {
    if (t.gathered.empty()) return true;
    const bool ok = writeOut(t, t.gathered.data(), t.gathered.size());
    t.gathered.clear();
    return ok;
}

// Writes to the partial file and counts what was written.
bool SessionCore::writeOut(Task& t, const char* p, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(t.fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!t.abortError) t.abortError = fileWriteError(n < 0 ? errno : ENOSPC);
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

void SessionCore::reportProgress(bool force, Task* only) {
    const auto now = Clock::now();
    if (only) {
        std::shared_ptr<URLSessionTask> object;
        {
            std::lock_guard lock(tasksMutex_);
            auto it = live_.find(only->id);
            if (it == live_.end() || it->second.task.get() != only) return;
            object = it->second.object;
        }
        return reportProgressOf(*only, object, force, now);
    }
    for (const auto& [id, live] : liveTasks()) reportProgressOf(*live.task, live.object, force, now);
}

void SessionCore::reportProgressOf(Task& t, const std::shared_ptr<URLSessionTask>& object, bool force,
                                   Clock::time_point now) {
    if (t.kind != Kind::download) return;
    if (!force && now - t.lastReport < kProgressInterval) return;
    std::int64_t written = 0, total = 0, expected = 0;
    {
        std::lock_guard lock(t.m);  // a worker may be writing the file meanwhile
        if (t.unreported <= 0) return;
        written = t.unreported;
        total = t.received;
        expected = t.expected;
        t.unreported = 0;
    }
    t.lastReport = now;
    auto download = std::dynamic_pointer_cast<URLSessionDownloadTask>(object);
    queueEvent([download, written, total, expected](URLSessionDelegate& d, URLSession& s) {
        d.didWriteData(s, download, written, total, expected);
    });
}

void SessionCore::transferDone(const std::shared_ptr<Task>& t, CURLcode result) {
    if (t->kind == Kind::data) {
        if (t->awaitingDisposition) {
            t->doneWhileAwaiting = result;
            return;
        }
        return finishWithCurlResult(t, result);
    }
    if (t->restartFromZero) {
        t->restartFromZero = false;
        t->gathered.clear();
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
    writeGathered(*t);  // the transfer has left its worker: the rest of the body goes to the file
    if (t->abortError) return finish(t, t->abortError);
    if (result != CURLE_OK) return finishWithCurlResult(t, result);
    const std::int64_t expected = t->getExpected();
    if (expected >= 0 && t->getReceived() != expected)
        return finish(t, urlError(kURLErrorNetworkConnectionLost, t->link()));
    finish(t, std::nullopt);
}

}  // namespace platform::net::detail
