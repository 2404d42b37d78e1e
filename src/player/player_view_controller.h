#pragma once
// The desktop's own full-screen player screen: it shows the audio-video player set in
// its `player` property with the usual controls (play/pause, position, times), a
// content-mode button and Done, which closes it. It never starts playback itself.
#include <QPointer>

#include <memory>

#include "platform/media/video_player_view.h"
#include "platform/ui/button.h"
#include "platform/ui/view_controller.h"

namespace player {

class PlayerViewController : public platform::ui::ViewController {
public:
    PlayerViewController() = default;

    std::shared_ptr<platform::media::Player> player() const { return player_; }
    void setPlayer(std::shared_ptr<platform::media::Player> player);

    virtual bool prefersHomeIndicatorAutoHidden() const { return false; }

    void loadView() override;

    // The views, once loaded (for tests and subclasses).
    platform::media::VideoPlayerView* playerView() const { return playerView_; }
    platform::ui::Button* doneButton() const { return done_; }
    platform::ui::Button* contentModeButton() const { return contentMode_; }

private:
    std::shared_ptr<platform::media::Player> player_;
    QPointer<platform::media::VideoPlayerView> playerView_;
    QPointer<platform::ui::Button> done_;
    QPointer<platform::ui::Button> contentMode_;
};

}  // namespace player
