#pragma once
// The real sessions behind URLSession::sessionWithConfiguration.
#include <memory>

#include "platform/net/url_session.h"

namespace platform::net {

std::shared_ptr<URLSession> makeBackendSession(const URLSessionConfiguration& configuration,
                                               std::weak_ptr<URLSessionDelegate> delegate);

}  // namespace platform::net
