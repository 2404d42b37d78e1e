#pragma once
// A thread with a curl multi handle of its own that runs download transfers,
// so that many transfers at once spread over the cores instead of sharing the
// session's thread. A transfer is handed over whole (attach) and stays on its
// worker until it is done or taken back (detach, which returns once the
// worker has let go, so that the session's thread owns the task's transfer
// fields again). A worker delivers no event: a finished transfer leaves the
// worker and goes to `done`, which passes it on to the session's thread.
// Between turns it writes the body bytes its transfers have gathered once
// they fall due, also when no more come (SessionCore::writeGatheredWhenDue).
#include <curl/curl.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/curl_task.h"

namespace platform::net::detail {

class TransferWorker {
public:
    using Done = std::function<void(const std::shared_ptr<Task>&, std::uint64_t serial, CURLcode)>;

    TransferWorker(long maxHostConnections, Done done);
    ~TransferWorker();
    TransferWorker(const TransferWorker&) = delete;
    TransferWorker& operator=(const TransferWorker&) = delete;

    // Session's thread: the task's easy handle is set up and not yet added
    // anywhere. Returns at once; a handle the worker cannot take ends as a
    // finished transfer with an error.
    void attach(const std::shared_ptr<Task>& t);
    // Session's thread: takes back a transfer that attach gave and that has
    // not been reported done.
    void detach(CURL* easy);
    // Session's thread: a transfer reported done has left the worker.
    void left() { --load; }

    std::size_t load = 0;  // transfers given and still there; the session's thread's

private:
    struct Transfer {
        std::shared_ptr<Task> task;
        std::uint64_t serial;
    };

    // Runs fn on the worker between two turns of its multi handle.
    void async(std::function<void()> fn);
    // The same, and waits until it has run.
    void call(const std::function<void()>& fn);
    void run();
    // A transfer that has left the worker's multi handle goes to `done`;
    // returns the next one.
    std::map<CURL*, Transfer>::iterator leave(std::map<CURL*, Transfer>::iterator it, CURLcode result);

    const Done done_;
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> inbox_;
    bool stopping_ = false;
    std::map<CURL*, Transfer> transfers_;  // the worker's own
};

}  // namespace platform::net::detail
