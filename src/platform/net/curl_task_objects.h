/*
 * Task objects wrap a shared Task. Reads take the task's mutex or its locking accessors, and a new
 * description is stored under that mutex before the session is told. Every control call reaches
 * the session core through a weak pointer, so once the session is gone, resume, suspend and cancel
 * do nothing, a description change only updates the shared state, and a resume-data request
 * answers at once with no data.
 */
#pragma once
// The task objects a libcurl session hands out: thin fronts over the shared
// task state, which pass every change on to the session's thread.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/net/curl_session_core.h"
#include "platform/net/curl_task.h"

namespace platform::net::detail {

// Interface is the public task interface being implemented; the object keeps its Task alive for as
// long as the object lives.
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
        // The lock is released before the core is called, so the core can take m again without
        // deadlocking on this non-recursive mutex.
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
    // Shared with the session, which reads and changes the same Task from its own thread.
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

}  // namespace platform::net::detail
