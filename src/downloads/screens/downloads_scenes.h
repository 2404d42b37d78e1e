#pragma once
// The downloads screens' scenes of the main storyboard: the list "KTDownloadManagerViewController"
// and its queue-mode popover "QueueSettingPopOverViewController".
#include <functional>

#include "downloads/engine/download_manager.h"
#include "platform/ui/storyboard.h"

// `completionHandlerSource` tells each list made where its manager's background-session
// completion handler comes from.
void registerDownloadsScenes(platform::ui::Storyboard& storyboard,
                             std::function<DownloadManager::CompletionHandler()> completionHandlerSource = {});
// The list scene's layout: the "KTDownloadingCell" prototype, the row height and the left bar
// button.
void layOutDownloadsListScene(platform::ui::ViewController& list);
