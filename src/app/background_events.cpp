#include "app/background_events.h"

namespace app {

bool hasPendingEventsForBackgroundSession(const std::string& /*identifier*/) { return false; }

}  // namespace app
