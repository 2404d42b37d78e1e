/*
 * Runs download transfers on a thread with a multi handle of its own. The session's thread hands
 * work over as closures in an inbox guarded by m_ and wakes the thread with curl_multi_wakeup, so
 * only the worker thread touches transfers_ and the multi handle while it runs. Each turn runs the
 * queued closures, drives libcurl, passes finished transfers to done_, writes gathered bytes that
 * have fallen due, then polls until the earliest deadline. load is kept by the session's thread
 * alone: attach raises it, and detach and left lower it.
 */
#include "platform/net/curl_transfer_worker.h"

#include <pthread.h>

#include <chrono>

#include "platform/net/curl_session_core.h"

namespace platform::net::detail {
namespace {

// How long the worker sleeps at most while nothing happens.
constexpr auto kLongestPoll = std::chrono::milliseconds(1000);

}  // namespace

TransferWorker::TransferWorker(long maxHostConnections, Done done) : done_(std::move(done)) {
    multi_ = curl_multi_init();
    // The per-host connection cap applies across all of this worker's transfers, and HTTP/2
    // multiplexing lets them share connections.
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, maxHostConnections);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Started last, so the loop only ever sees a ready multi handle.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "url-transfers");
        run();
    });
}

// stopping_ is set under m_, where run reads it together with the inbox. run leaves only once the
// inbox is empty, so closures queued before this still run. Handles left after the join are
// removed here, since the worker thread no longer exists.
TransferWorker::~TransferWorker() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    for (const auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_, easy);
    curl_multi_cleanup(multi_);
}

void TransferWorker::attach(const std::shared_ptr<Task>& t) {
    ++load;
    // The handle and serial are captured now, so done_ reports the serial of this very transfer. A
    // handle that the multi handle refuses is reported finished with CURLE_FAILED_INIT, from the
    // worker thread.
    async([this, t, easy = t->easy, serial = t->transferSerial] {
        if (curl_multi_add_handle(multi_, easy) == CURLM_OK)
            transfers_.emplace(easy, Transfer{t, serial});
        else
            done_(t, serial, CURLE_FAILED_INIT);
    });
}

// Blocks until the worker has run the removal, so the session's thread owns the transfer
// afterwards. A transfer that has already finished is no longer in transfers_ and is left alone.
// Called from the worker's own thread, this would wait forever.
void TransferWorker::detach(CURL* easy) {
    call([&] {
        if (transfers_.erase(easy)) curl_multi_remove_handle(multi_, easy);
    });
    --load;
}

void TransferWorker::async(std::function<void()> fn) {
    {
        std::lock_guard lock(m_);
        inbox_.push_back(std::move(fn));
    }
    curl_multi_wakeup(multi_);
}

void TransferWorker::call(const std::function<void()>& fn) {
    bool done = false;
    // done and fn live on the caller's stack; the wait below keeps them alive until the closure
    // has set done under m_, and taking m_ there means the notify cannot be missed.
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

void TransferWorker::run() {
    for (;;) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_);
            work.swap(inbox_);
            // The loop stops only when nothing is queued, so work sent before the destructor still
            // runs.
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
            // The handle leaves the multi handle before done_ sees it, so done_ gets a handle that
            // no multi handle holds.
            curl_multi_remove_handle(multi_, easy);
            if (auto it = transfers_.find(easy); it != transfers_.end()) leave(it, result);
        }
        // Bytes gathered while the server pauses go to the file in time all the
        // same; the poll wakes when the next of them fall due.
        const auto now = Clock::now();
        auto wake = now + kLongestPoll;
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            // This may move wake earlier, to when the next gathered bytes fall due. False means
            // the write failed, and the transfer then ends with CURLE_WRITE_ERROR.
            if (SessionCore::writeGatheredWhenDue(*it->second.task, now, wake)) {
                ++it;
                continue;
            }
            curl_multi_remove_handle(multi_, it->first);
            it = leave(it, CURLE_WRITE_ERROR);
        }
        // Rounded up, so a deadline less than a millisecond away gives a 1 ms wait, not a zero
        // wait that would spin; a wakeup from async still cuts the poll short.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
}

std::map<CURL*, TransferWorker::Transfer>::iterator TransferWorker::leave(std::map<CURL*, Transfer>::iterator it,
                                                                          CURLcode result) {
    // The entry is moved out and erased before done_ runs, so done_ never finds it in transfers_,
    // and the returned iterator is still valid.
    Transfer transfer = std::move(it->second);
    it = transfers_.erase(it);
    done_(transfer.task, transfer.serial, result);
    return it;
}

}  // namespace platform::net::detail
