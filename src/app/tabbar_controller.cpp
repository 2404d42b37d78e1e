/*
 * Tab bar controller that sets the shared audio session to playback once its view loads, logging
 * any failure.
 */
#include "app/tabbar_controller.h"

#include "app/audio_session.h"
#include "platform/log/log.h"
#include "platform/ui/tab_bar_controller.h"

void TabbarController::viewDidLoad() {
    platform::ui::TabBarController::viewDidLoad();
    platform::Error error;
    if (!app::AudioSession::sharedInstance().setCategory(app::AudioSessionCategory::playback, &error))
        platform::log::debug(error.description);
}
