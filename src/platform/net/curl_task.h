#pragma once
// One task of a libcurl session: the state the task object, the session's
// thread and a transfer worker share, and the small helpers they all use.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "platform/net/url_request.h"
#include "platform/net/url_session.h"

namespace platform::net::detail {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Kind { data, download };

class SessionCore;
class TransferWorker;

// One task's state. Fields under `m` are read by any thread through the task
// object; the rest belong to the session's thread, except that while a
// download's transfer runs on a worker (see TransferWorker) the fields its
// libcurl callbacks touch belong to that worker: status, responseHeaders,
// fd, gathered, requestOffset, rangeRequested, abortError and
// restartFromZero. The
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
    bool finished = false;             // the completion event is queued
    bool curlPaused = false;           // the write callback paused the transfer
    bool awaitingDisposition = false;  // data: response delivered, answer pending
    std::optional<CURLcode> doneWhileAwaiting;
    long status = 0;
    Headers responseHeaders;
    std::atomic<Clock::time_point> lastActivity{Clock::time_point{}};
    std::chrono::milliseconds timeout{60000};

    // Download tasks.
    std::string partialPath;
    int fd = -1;
    // Body bytes received and not yet written: libcurl hands a body over in
    // small pieces, and the file takes them in few large writes. The counters
    // only ever count bytes written, so that they are what the file holds.
    std::vector<char> gathered;
    Clock::time_point gatheredSince;
    std::int64_t requestOffset = 0;  // bytes of the file when the current request started
    bool rangeRequested = false;
    std::string lastModified, etag;   // validators of the partial data (written under `m` while on a worker)
    std::optional<Error> abortError;  // why a callback stopped the transfer
    bool restartFromZero = false;
    int restarts = 0;
    std::int64_t unreported = 0;  // under `m`: bytes not yet told in a data-written event
    Clock::time_point lastReport;
    bool stored = false;        // kept in the background session's store
    bool storeChanged = false;  // its entry in the store is to be written again
    bool fileDone = false;      // the file is complete
    bool finishDelivered = false;
    std::optional<Error> endError;
    bool held = false;                 // restored with events still to deliver
    TransferWorker* worker = nullptr;  // runs the current transfer, when one does
    std::string server;                // where its transfers connect to (scheme, host and port)
    bool holdsSlot = false;            // its transfer counts against the server's connections
    bool waitingForSlot = false;       // queued until one of the server's connections is free
    std::uint64_t transferSerial = 0;  // counts the transfers opened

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

std::string trim(std::string_view s);
std::optional<std::string> headerValue(const Headers& headers, const char* name);
// "bytes a-b/total" → (a, total); total -1 for "*".
std::optional<std::pair<std::int64_t, std::int64_t>> parseContentRange(const std::string& value);
// -1 when the file is not there.
std::int64_t fileSize(const std::string& path);
// Whether resume data's partial file is one of ours, which a new task may take over.
bool isOwnResumeFile(const std::string& path);
Error statusError(long status, const std::string& link);

}  // namespace platform::net::detail
