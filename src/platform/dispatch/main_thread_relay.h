#pragma once
// Hands values from a worker's job to a handler on the main thread, keeping only the latest value
// while one is still on its way, so that a fast job never floods the main queue. Given the job's
// stop token, the handler no longer runs once the job's worker is cancelled, joined or gone. A
// value posted before the job ends reaches the handler before the job's own done (the main queue
// keeps its order).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch {

template <typename T>
class MainThreadRelay : public std::enable_shared_from_this<MainThreadRelay<T>> {
public:
    explicit MainThreadRelay(std::function<void(const T&)> handler, std::stop_token stop = {})
        : handler_(std::move(handler)), stop_(std::move(stop)) {}

    void post(T value) {
        std::lock_guard lock(m_);
        latest_ = std::move(value);
        if (scheduled_) return;
        scheduled_ = true;
        mainAsync([self = this->shared_from_this()] { self->deliver(); });
    }

private:
    void deliver() {
        std::optional<T> value;
        {
            std::lock_guard lock(m_);
            value.swap(latest_);
            scheduled_ = false;
        }
        if (value && handler_ && !stop_.stop_requested()) handler_(*value);
    }

    std::function<void(const T&)> handler_;
    std::stop_token stop_;
    std::mutex m_;
    std::optional<T> latest_;
    bool scheduled_ = false;
};

}  // namespace platform::dispatch
