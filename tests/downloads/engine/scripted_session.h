#pragma once
// A scripted stand-in for the URL sessions: it records what the code under
// test asks of its tasks and lets the test inject the session's events, which
// are delivered on the session's own thread like the real ones.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/worker.h"
#include "platform/net/url_session.h"

namespace scripted {

using namespace platform::net;
class Session;

template <class Interface>
class Task : public Interface {
public:
    Task(std::uint64_t id, std::optional<URLRequest> request) : id_(id), request_(std::move(request)) {}

    std::uint64_t taskIdentifier() const override { return id_; }
    std::optional<URLRequest> originalRequest() const override { return request_; }
    TaskState state() const override { return state_; }
    std::string taskDescription() const override {
        std::lock_guard lock(m_);
        return description_;
    }
    void setTaskDescription(const std::string& text) override {
        std::lock_guard lock(m_);
        description_ = text;
    }
    std::int64_t countOfBytesReceived() const override { return received; }
    std::int64_t countOfBytesExpectedToReceive() const override { return expected; }
    void resume() override { record("resume", TaskState::running); }
    void suspend() override { record("suspend", TaskState::suspended); }

    // What the code under test asked, in order: "resume", "suspend", "cancel", ...
    std::vector<std::string> commands() const {
        std::lock_guard lock(m_);
        return commands_;
    }
    void setState(TaskState s) { state_ = s; }

    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> expected{-1};
    std::optional<platform::Bytes> madeFromResumeData;
    Session* session = nullptr;

public:
    void record(const std::string& command, TaskState next) {
        std::lock_guard lock(m_);
        commands_.push_back(command);
        state_ = next;
    }

private:
    std::uint64_t id_;
    std::optional<URLRequest> request_;
    std::atomic<TaskState> state_{TaskState::suspended};
    mutable std::mutex m_;
    std::string description_;
    std::vector<std::string> commands_;
};

class DataTask : public Task<URLSessionDataTask>, public std::enable_shared_from_this<DataTask> {
public:
    using Task::Task;
    void cancel() override;
};

class DownloadTask : public Task<URLSessionDownloadTask>, public std::enable_shared_from_this<DownloadTask> {
public:
    using Task::Task;
    void cancel() override;
    void cancelByProducingResumeData(std::function<void(std::optional<platform::Bytes>)> handler) override;
    std::optional<platform::Bytes> resumeDataToProduce;
};

platform::Error cancelledError();

class Session : public URLSession, public std::enable_shared_from_this<Session> {
public:
    Session(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate);

    const URLSessionConfiguration& configuration() const override { return configuration_; }
    std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request) override;
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request) override;
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const platform::Bytes& resumeData) override;
    void getTasksWithCompletionHandler(std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>,
                                                          std::vector<std::shared_ptr<URLSessionTask>>,
                                                          std::vector<std::shared_ptr<URLSessionDownloadTask>>)>
                                           handler) override;
    void invalidateAndCancel() override {}

    // Tasks made so far, in order.
    std::vector<std::shared_ptr<DataTask>> dataTasks() const;
    std::vector<std::shared_ptr<DownloadTask>> downloadTasks() const;
    std::shared_ptr<DataTask> lastDataTask() const;
    std::shared_ptr<DownloadTask> lastDownloadTask() const;

    // Events, delivered on the session's thread in the order injected.
    // A response's handler decides: cancel ends the task with the cancelled error.
    void respond(const std::shared_ptr<DataTask>& task, std::optional<int> statusCode);
    void complete(const std::shared_ptr<URLSessionTask>& task, std::optional<platform::Error> error = std::nullopt);
    void write(const std::shared_ptr<DownloadTask>& task, std::int64_t total, std::int64_t expected);
    // Hands over a finished file; like the platform, removes it when the event returns.
    void finish(const std::shared_ptr<DownloadTask>& task, const std::string& path);
    void finishEvents();
    void invalidate(std::optional<platform::Error> error);
    // Waits until every event injected so far has been delivered.
    void drain() {
        if (queue_.isCurrent()) return;
        platform::dispatch::Semaphore delivered;
        queue_.run([&delivered](std::stop_token) { delivered.signal(); });
        delivered.wait();
    }
    void onQueue(std::function<void()> fn) {
        queue_.run([fn = std::move(fn)](std::stop_token) { fn(); });
    }
    bool isSessionThread() const { return queue_.isCurrent(); }

    std::vector<std::shared_ptr<DownloadTask>> pending;  // answered by getTasks

private:
    template <class T>
    std::shared_ptr<T> adopt(std::shared_ptr<T> task);

    URLSessionConfiguration configuration_;
    std::weak_ptr<URLSessionDelegate> delegate_;
    mutable std::mutex m_;
    std::vector<std::shared_ptr<DataTask>> dataTasks_;
    std::vector<std::shared_ptr<DownloadTask>> downloadTasks_;
    std::atomic<std::uint64_t> nextId_{1};
    platform::dispatch::Worker queue_{"scripted session"};
};

// Installs itself as the session factory; remembers the sessions it made.
class World {
public:
    static World& get();
    void install();
    std::shared_ptr<Session> background() const;  // the last background session made
    // The session that made the latest data task (a validator's).
    std::shared_ptr<Session> data() const;
    void noteDataTaskMadeBy(const std::shared_ptr<Session>& session);
    // Download tasks the next background session lists as pending.
    std::vector<std::shared_ptr<DownloadTask>> pendingForNextSession;
    // While set, sessions make no data tasks (a check that cannot start).
    std::atomic<bool> refuseDataTasks{false};

private:
    mutable std::mutex m_;
    std::vector<std::shared_ptr<Session>> sessions_;
    std::weak_ptr<Session> lastDataSession_;
};

}  // namespace scripted
