#pragma once
// A session delegate for the tests: records every event with the thread it
// arrived on, and lets a test wait for a condition over the record.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/url_session.h"
#include "support/http_server.h"

namespace nettest {

using namespace platform::net;

struct Completion {
    std::uint64_t task;
    std::optional<platform::Error> error;
};

class RecordingDelegate : public URLSessionDelegate {
public:
    // The answer given to each response inside the event (allow by default),
    // or none: the test answers later through `answers`.
    std::optional<ResponseDisposition> disposition = ResponseDisposition::allow;
    // Called on the session's thread with the temporary file of a finished download.
    std::function<void(std::uint64_t task, const std::string& path)> onFinished;
    // Whether finished files are hashed (SHA-256) before the session removes them.
    bool hashFinishedFiles = true;

    void didReceiveResponse(URLSession&, const std::shared_ptr<URLSessionDataTask>& task, const URLResponse& response,
                            std::function<void(ResponseDisposition)> handler) override {
        note([&] {
            responses[task->taskIdentifier()].push_back(response);
            answers[task->taskIdentifier()] = handler;
        });
        if (disposition) handler(*disposition);
    }
    void didReceiveData(URLSession&, const std::shared_ptr<URLSessionDataTask>& task,
                        const platform::Bytes& b) override {
        note([&] { dataBytes[task->taskIdentifier()] += static_cast<std::int64_t>(b.size()); });
    }
    void didCompleteWithError(URLSession&, const std::shared_ptr<URLSessionTask>& task,
                              const std::optional<platform::Error>& error) override {
        note([&] {
            completions.push_back({task->taskIdentifier(), error});
            order[task->taskIdentifier()] += 'c';
        });
    }
    void didWriteData(URLSession&, const std::shared_ptr<URLSessionDownloadTask>& task, std::int64_t written,
                      std::int64_t total, std::int64_t expected) override {
        note([&] {
            writes[task->taskIdentifier()].push_back({written, total, expected});
            order[task->taskIdentifier()] += 'w';
        });
    }
    void didFinishDownloadingToURL(URLSession&, const std::shared_ptr<URLSessionDownloadTask>& task,
                                   const platform::URL& location) override {
        const std::string path = location.path();
        if (onFinished) onFinished(task->taskIdentifier(), path);
        const std::string sha = hashFinishedFiles ? testsupport::sha256OfFile(path) : std::string();
        note([&] {
            finished[task->taskIdentifier()] = sha;
            order[task->taskIdentifier()] += 'f';
        });
    }
    void URLSessionDidFinishEventsForBackgroundURLSession(URLSession&) override {
        note([&] { ++backgroundEventsDone; });
    }
    void didBecomeInvalidWithError(URLSession&, const std::optional<platform::Error>&) override {
        note([&] { ++invalidated; });
    }

    // Waits until pred() holds over the record (under the record's lock).
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, timeout, pred);
    }
    std::vector<Completion> completionsOf(std::uint64_t id) {
        std::lock_guard lock(m);
        std::vector<Completion> out;
        for (const auto& c : completions)
            if (c.task == id) out.push_back(c);
        return out;
    }
    // Waits for the completion of a task and returns it.
    std::optional<Completion> waitCompletion(std::uint64_t id,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (!waitFor([&] { return completed(id); }, timeout)) return std::nullopt;
        auto all = completionsOf(id);
        return all.empty() ? std::nullopt : std::optional<Completion>(all.front());
    }
    bool completed(std::uint64_t id) {  // for use inside waitFor
        for (const auto& c : completions)
            if (c.task == id) return true;
        return false;
    }

    struct Write {
        std::int64_t written, total, expected;
    };
    std::mutex m;
    std::condition_variable cv;
    std::map<std::uint64_t, std::vector<URLResponse>> responses;
    std::map<std::uint64_t, std::function<void(ResponseDisposition)>> answers;  // each response's handler
    std::map<std::uint64_t, std::int64_t> dataBytes;
    std::map<std::uint64_t, std::vector<Write>> writes;
    std::map<std::uint64_t, std::string> finished;  // SHA-256 of each finished file
    std::vector<Completion> completions;
    // Each download task's events in the order they came: w(ritten), f(ile), c(ompleted).
    std::map<std::uint64_t, std::string> order;
    std::set<std::thread::id> threads;
    int backgroundEventsDone = 0;
    int invalidated = 0;

private:
    void note(const std::function<void()>& fn) {
        {
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
            fn();
        }
        cv.notify_all();
    }
};

}  // namespace nettest
