#pragma once
// Where the URL-scheme entry hands a link to the downloads list. The list is the root of the
// first tab's navigation controller; while that root is any other screen, links are dropped.

#include <functional>
#include <string>

#include "platform/ui/view_controller.h"

namespace app {

// Hands the link to `root` when it is the downloads list (which asks the user whether to watch
// or to download it) and answers true; answers false for any other screen.
using DownloadsListHandOff = std::function<bool(platform::ui::ViewController& root, const std::string& link)>;

// The application's hand-off: sends the link to the downloads list's
// addDownloadTaskToDestinationWithUrlString.
bool handLinkToDownloadsList(platform::ui::ViewController& root, const std::string& link);

}  // namespace app
