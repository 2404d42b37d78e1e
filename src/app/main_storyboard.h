#pragma once
// The main storyboard: the tab bar (initial scene) with the downloads tab first, the file browser
// and the settings, and the About scene reached from the settings by "SettingsToAbout".

#include <memory>

#include "platform/ui/storyboard.h"

namespace app {

inline constexpr char kTabbarScene[] = "TabbarController";
inline constexpr char kDownloadsNavigationScene[] = "DownloadsNavigation";
inline constexpr char kDownloadsListScene[] = "KTDownloadManagerViewController";
inline constexpr char kFileBrowserNavigationScene[] = "FileBrowserNavigation";
inline constexpr char kFileBrowserScene[] = "KTDownloadedViewController";
inline constexpr char kSettingsNavigationScene[] = "SettingsNavigation";
inline constexpr char kSettingsScene[] = "SettingsTableViewController";
inline constexpr char kAboutScene[] = "AboutViewController";

std::shared_ptr<platform::ui::Storyboard> makeMainStoryboard();

}  // namespace app
