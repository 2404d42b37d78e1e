#pragma once
// Hands values from a worker thread to a handler on the main thread, keeping only the latest
// value while one is still on its way, so that a fast worker never floods the main queue; the
// end of the work goes through finish(), which runs after every value already handed over.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/dispatch.h"

namespace platform::archive {

template <typename T>
class MainThreadRelay : public std::enable_shared_from_this<MainThreadRelay<T>> {
public:
    explicit MainThreadRelay(std::function<void(const T&)> handler) : handler_(std::move(handler)) {}

    void post(T value) {
        std::lock_guard lock(m_);
        latest_ = std::move(value);
        if (scheduled_) return;
        scheduled_ = true;
        platform::dispatch::mainAsync([self = this->shared_from_this()] { self->deliver(); });
    }

    void finish(std::function<void()> last) {
        platform::dispatch::mainAsync([self = this->shared_from_this(), last = std::move(last)] {
            self->deliver();
            last();
        });
    }

private:
    void deliver() {
        std::optional<T> value;
        {
            std::lock_guard lock(m_);
            value.swap(latest_);
            scheduled_ = false;
        }
        if (value && handler_) handler_(*value);
    }

    std::function<void(const T&)> handler_;
    std::mutex m_;
    std::optional<T> latest_;
    bool scheduled_ = false;
};

}  // namespace platform::archive
