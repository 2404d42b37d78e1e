/*
 * Builds the frame in loadView and wires Done and content mode as lambdas. The player can be set
 * before or after loading: setPlayer stores it and passes it on only once the view exists, and
 * loadView applies any stored one.
 */
#include "player/player_view_controller.h"

#include <QHBoxLayout>

#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "player/player_screen_frame.h"

namespace player {

using platform::media::VideoGravity;

void PlayerViewController::setPlayer(std::shared_ptr<platform::media::Player> player) {
    player_ = std::move(player);
    if (playerView_) playerView_->setPlayer(player_);
}

void PlayerViewController::loadView() {
    auto frame = makePlayerScreenFrame("PlayerViewControllerView");
    done_ = frame.done;
    contentMode_ = makeBarButton(frame.view, "contentModeButton");
    contentMode_->setImage(contentModeIcon(VideoGravity::resizeAspect));
    // The stretch pushes the content-mode button to the right end of the bar.
    frame.bar->addStretch(1);
    frame.bar->addWidget(contentMode_);
    playerView_ = frame.playerView;
    // Autoplay is off, so playback begins only from the controls or the caller.
    playerView_->setAutoplay(false);
    playerView_->setControls(new platform::media::VideoPlayerControls(playerView_), playerView_);
    if (player_) playerView_->setPlayer(player_);

    // Pausing before dismissing keeps the player from playing on once the screen has closed.
    done_->addAction([this](platform::ui::Button&) {
        if (player_) player_->pause();
        dismissViewControllerAnimated(true);
    });
    contentMode_->addAction([this](platform::ui::Button&) {
        auto& layer = playerView_->playerLayer();
        const bool fit = layer.videoGravity() == VideoGravity::resizeAspect;
        layer.setVideoGravity(fit ? VideoGravity::resize : VideoGravity::resizeAspect);
        // The icon is read back from the layer after the change, so it matches the gravity in
        // effect.
        contentMode_->setImage(contentModeIcon(layer.videoGravity()));
    });
    setView(frame.view);
}

}  // namespace player
