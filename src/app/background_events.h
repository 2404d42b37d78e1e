#pragma once
// Whether the downloads' background session holds events from an earlier run that the
// application must be told about at launch.

#include <string>

namespace app {

// The background session's identifier of the downloads.
inline constexpr char kDownloadsBackgroundSessionIdentifier[] = "com.Pellamo.DownloadManager.BackgroundSession";

// True when the background session with this identifier has events waiting from an earlier
// run. Until the background session layer offers that query this answers false: nothing from an
// earlier run is waiting.
bool hasPendingEventsForBackgroundSession(const std::string& identifier);

}  // namespace app
