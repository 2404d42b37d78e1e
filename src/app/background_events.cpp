/*
 * Passes the launch's question about waiting background-session events to the URL session layer
 * unchanged.
 */
#include "app/background_events.h"

#include "platform/net/url_session.h"

namespace app {

bool hasPendingEventsForBackgroundSession(const std::string& identifier) {
    return platform::net::URLSession::hasPendingEventsForBackgroundSession(identifier);
}

}  // namespace app
