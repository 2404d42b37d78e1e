#pragma once
// The root of the application's window: the tab bar with the downloads, the file browser and the
// settings. When its view loads it puts the audio session into the playback category.

#include "platform/ui/tab_bar_controller.h"

class TabbarController : public platform::ui::TabBarController {
public:
    void viewDidLoad() override;
};
