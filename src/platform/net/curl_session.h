#pragma once
// The libcurl sessions: one thread per session runs a curl multi handle and
// is the session's serial queue (every delegate event is delivered there).
// Data tasks and download tasks share the engine; a background session also
// keeps its download tasks in a store on disk (see session_store.h).
#include <memory>

#include "platform/net/url_session.h"

namespace platform::net {

// Makes a session over libcurl; nullptr when a background session's store
// cannot be opened (another live session holds it, or the folder is unusable).
std::shared_ptr<URLSession> makeCurlSession(const URLSessionConfiguration& configuration,
                                            std::weak_ptr<URLSessionDelegate> delegate);

}  // namespace platform::net
