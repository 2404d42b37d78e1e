#pragma once
// The libcurl sessions: one thread per session runs a curl multi handle and
// is the session's serial queue (every delegate event is delivered there).
// Data tasks run on that thread; download transfers run on worker threads of
// the session, each with a multi handle of its own, and hand everything they
// have to tell to the session's thread. A background session also keeps its
// download tasks in a store on disk (see session_store.h).
#include <memory>

#include "platform/net/url_session.h"

namespace platform::net {

// Makes a session over libcurl. A background session whose store cannot be
// opened (another live session holds it, or the folder is unusable) works
// without keeping its tasks over a restart.
std::shared_ptr<URLSession> makeCurlSession(const URLSessionConfiguration& configuration,
                                            std::weak_ptr<URLSessionDelegate> delegate);

}  // namespace platform::net
