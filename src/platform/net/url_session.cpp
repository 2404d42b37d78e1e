/*
 * Gives sessions and tasks their diagnostic text and picks how a session is made: the factory
 * installed with setFactory if there is one, else the backend session.
 */
#include "platform/net/url_session.h"

#include <mutex>

#include "platform/net/session_backend.h"

namespace platform::net {
namespace {

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
URLSession::Factory& factory() {
    static URLSession::Factory f;
    return f;
}

}  // namespace

std::string URLSessionTask::description() const {
    auto req = originalRequest();
    return "<Task " + std::to_string(taskIdentifier()) + " " + (req ? req->description() : "(no request)") + ">";
}

std::string URLSession::description() const {
    const auto& c = configuration();
    return "<URLSession " + (c.identifier ? *c.identifier : std::string("default")) + ">";
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(const URLSessionConfiguration& configuration,
                                                                 std::weak_ptr<URLSessionDelegate> delegate) {
    // The factory is copied out under the lock and called after the lock is released, so a factory
    // that itself makes sessions or calls setFactory does not block on the lock.
    Factory f;
    {
        std::lock_guard lock(factoryMutex());
        f = factory();
    }
    if (f) return f(configuration, std::move(delegate));
    return makeBackendSession(configuration, std::move(delegate));
}

void URLSession::setFactory(Factory f) {
    std::lock_guard lock(factoryMutex());
    factory() = std::move(f);
}

}  // namespace platform::net
