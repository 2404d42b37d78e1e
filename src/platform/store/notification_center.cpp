/*
 * Keeps a list of observers by name and sender. post copies the matching entries under the lock
 * and calls them outside it. Each entry's shared alive flag lets a removal take effect during a
 * delivery already under way.
 */
#include "platform/store/notification_center.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, Observer observer,
                                                                  const void* sender) {
    std::lock_guard lock(m_);
    // Tokens start at 1 and only grow, so a removed token is never reused.
    const ObserverToken token = next_++;
    entries_.push_back({token, std::move(name), sender, std::make_shared<Observer>(std::move(observer)),
                        std::make_shared<std::atomic<bool>>(true)});
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(m_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; });
    if (it == entries_.end()) return;
    it->alive->store(false);
    entries_.erase(it);
}

void NotificationCenter::post(const std::string& name, std::any object, const void* sender) {
    std::vector<Entry> targets;
    {
        std::lock_guard lock(m_);
        for (const Entry& e : entries_) {
            // An observer registered with a null sender matches every poster.
            if (e.name == name && (e.sender == nullptr || e.sender == sender)) targets.push_back(e);
        }
    }
    const Notification n{name, std::move(object), sender};
    for (const Entry& e : targets) {
        // Called without the lock, so an observer may add, remove or post; an observer added
        // during this post is not in targets and waits for the next post.
        if (e.alive->load()) (*e.fn)(n);
    }
}

}  // namespace platform
