#pragma once
// The application's run state as the window system reports it. Header-only and Qt-free so that
// any layer can read the state and observe its changes without linking the widget toolkit.
// The window layer's Application (platform/ui) feeds it from the window system; tests may drive it
// directly.

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform::system {

enum class ApplicationState { active, inactive, background };

class ApplicationStateCenter {
public:
    using Observer = std::function<void(ApplicationState)>;
    // Returned by observe(); the observer stays registered while the token lives.
    using Token = std::shared_ptr<void>;

    static ApplicationStateCenter& shared() {
        static ApplicationStateCenter center;
        return center;
    }

    ApplicationState state() const { return state_; }

    // Called on the main thread. Observers run, on the main thread, only on a real change.
    void setState(ApplicationState s) {
        if (s == state_) return;
        state_ = s;
        auto observers = observers_;  // an observer may register or drop others
        for (auto& entry : observers)
            if (auto fn = entry.lock()) (*fn)(s);
    }

    [[nodiscard]] Token observe(Observer observer) {
        auto fn = std::make_shared<Observer>(std::move(observer));
        observers_.erase(
            std::remove_if(observers_.begin(), observers_.end(), [](const auto& w) { return w.expired(); }),
            observers_.end());
        observers_.push_back(fn);
        return fn;
    }

private:
    ApplicationState state_ = ApplicationState::active;
    std::vector<std::weak_ptr<Observer>> observers_;
};

}  // namespace platform::system
