#pragma once
// Named notifications between parts of the application. Observers are called
// synchronously on the posting thread, in the order they were added. An
// observer removed while a notification is being delivered is not called
// after its removal.
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Notification {
    std::string name;
    std::any object;               // what the notification carries (a path, an item, ...)
    const void* sender = nullptr;  // who posted it, when it matters
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using ObserverToken = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // sender: deliver only notifications posted by that sender; nullptr: from anyone.
    ObserverToken addObserver(std::string name, Observer observer, const void* sender = nullptr);
    void removeObserver(ObserverToken token);
    void post(const std::string& name, std::any object = {}, const void* sender = nullptr);

private:
    struct Entry {
        ObserverToken token;
        std::string name;
        const void* sender;
        std::shared_ptr<Observer> fn;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    std::mutex m_;
    std::vector<Entry> entries_;
    ObserverToken next_ = 1;
};

}  // namespace platform
