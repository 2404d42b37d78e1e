// Placeholder until the libcurl sessions land: no real session can be made.
#include "platform/net/session_backend.h"

namespace platform::net {

std::shared_ptr<URLSession> makeBackendSession(const URLSessionConfiguration&, std::weak_ptr<URLSessionDelegate>) {
  return nullptr;
}

}  // namespace platform::net
