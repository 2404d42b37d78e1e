/*
 * Runs the in-app player screen over the outlets that the scene's layout connects. viewDidLoad
 * wires the controls, makes this controller the player view's delegate, records the status-bar
 * orientation and, for anything but a local file, starts loading an interstitial. playItemWithItem
 * seeks to the position from resumePlaybackPosition, and the delegate callbacks save or clear it
 * through the same NowPlaying value. Done either hands over to the interstitial, whose dismissal
 * then closes the screen, or closes at once. The destructor detaches the delegate and restores the
 * orientation recorded at load.
 */
#include "player/orvo_player_view_controller.h"

#include "platform/store/app_config.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/look.h"
#include "player/interstitial_presenter.h"
#include "player/playback_position.h"
#include "player/player_screen_frame.h"

namespace player {

using platform::media::VideoGravity;

// Clearing the delegate first means the player view no longer points at this controller once it is
// gone. The orientation value saved in viewDidLoad is then applied again, and the application is
// asked to rotate to match it.
OrvoPlayerViewController::~OrvoPlayerViewController() {
    if (playerView) playerView->setDelegate(nullptr);
    platform::ui::Device::currentDevice().setOrientation(currentOrientation_);
    platform::ui::Application::attemptRotationToDeviceOrientation();
}

void OrvoPlayerViewController::viewDidLoad() {
    // The base setup runs before the outlets are styled and wired.
    ViewController::viewDidLoad();
    if (titleLabel) {
        titleLabel->setTextColour(Qt::white);
        titleLabel->setFont(platform::ui::look::systemFont(17));
    }
    if (playerView) {
        playerView->setControls(controls, nullptr);
        playerView->setDelegate(this);
    }
    // Kept as a plain int because it is later handed back to Device::setOrientation, which takes
    // an int.
    currentOrientation_ = static_cast<int>(platform::ui::Application::sharedApplication().statusBarOrientation());
    // A local file loads no ad, so interstitial_ stays null and Done always closes the screen
    // directly.
    if (!isLocalFile()) loadInterstitial();
}

void OrvoPlayerViewController::loadInterstitial() {
    interstitial_ = platform::ads::Interstitial::create(platform::AppConfig::shared().value("adUnitID"));
    // An aliasing shared_ptr shares the controller's ownership but points at its delegate base. If
    // the controller is not owned by a shared_ptr, the lock fails and no delegate is set. The
    // scene's factory creates it with make_shared.
    if (auto self = weak_from_this().lock())
        interstitial_->setDelegate(std::shared_ptr<platform::ads::InterstitialDelegate>(self, this));
    interstitial_->loadRequest(platform::ads::AdRequest::withConfiguredTestDevices());
}

void OrvoPlayerViewController::playItemWithItem(std::shared_ptr<platform::media::VideoPlayerItem> item) {
    playerView->setItem(std::move(item));
    // The seek runs after setItem so that it applies to the new item. Without a saved position the
    // item plays from its start.
    if (auto position = resumePlaybackPosition(nowPlaying())) playerView->player()->seekToTime(*position);
    if (titleLabel) {
        titleLabel->setText(videoTitle());
        // Restarting makes the new title scroll from its beginning.
        titleLabel->restartLabel();
    }
}

void OrvoPlayerViewController::savePlaybackPosition(platform::media::Player& player) {
    // The qualified name calls the free function from playback_position; unqualified, it would
    // resolve to this member.
    player::savePlaybackPosition(player.currentTime(), nowPlaying());
}

void OrvoPlayerViewController::handlePlaybackEnd() {
    clearPlaybackPosition(nowPlaying());
    playerView->pause();
    // Seeking back to zero means a replay starts at the beginning, now that the saved position is
    // gone.
    if (auto p = playerView->player()) p->seekToTime(platform::MediaTime::zero());
}

void OrvoPlayerViewController::playerViewDidPause(platform::media::VideoPlayerView&, platform::media::Player& player) {
    savePlaybackPosition(player);
}

void OrvoPlayerViewController::playerViewDidPlayToEnd(platform::media::VideoPlayerView&,
                                                      platform::media::VideoPlayerItem&) {
    handlePlaybackEnd();
}

void OrvoPlayerViewController::doneButtonTappedWithSender(void*) {
    if (playerView) playerView->pause();
    // The ad is shown only when the host is configured and occurs anywhere in the URL's full text
    // as a substring. An empty host makes hostLink false, so no ad is shown.
    const std::string host = platform::AppConfig::shared().streamingHost();
    const bool hostLink =
        nowPlayingUrl() && !host.empty() && nowPlayingUrl()->absoluteString().find(host) != std::string::npos;
    if (hostLink && interstitial_ && interstitial_->isReady()) {
        presentInterstitial(*interstitial_, *this);  // the screen closes when the ad does
        return;
    }
    // When there is no ad, it is not ready yet, or the link is not for the host, the screen closes
    // immediately.
    dismissViewControllerAnimated(true);
}

void OrvoPlayerViewController::interstitialDismissed(platform::ads::Interstitial&) {
    dismissViewControllerAnimated(true);
}

void OrvoPlayerViewController::toggleContentModeWithSender(void*) {
    if (!playerView) return;
    auto& layer = playerView->playerLayer();
    // Only resizeAspect switches to resize. Every other gravity, including resizeAspectFill,
    // switches to resizeAspect.
    layer.setVideoGravity(layer.videoGravity() == VideoGravity::resizeAspect ? VideoGravity::resize
                                                                             : VideoGravity::resizeAspect);
    updateContentModeIcon();
}

void OrvoPlayerViewController::updateContentModeIcon() {
    if (!toggleContentModeButton || !playerView) return;
    // The icon is read back from the layer, so it matches the gravity actually in effect.
    toggleContentModeButton->setImage(contentModeIcon(playerView->playerLayer().videoGravity()));
}

void OrvoPlayerViewController::autorotateButtonTappedWithSender(void*) {
    using platform::ui::InterfaceOrientation;
    const auto now = platform::ui::Application::sharedApplication().statusBarOrientation();
    // Both portrait orientations count as portrait. The device is given one of two fixed values
    // depending on this test.
    const bool portrait = now == InterfaceOrientation::portrait || now == InterfaceOrientation::portraitUpsideDown;
    platform::ui::Device::currentDevice().setOrientation(portrait ? 3 : 1);
}

}  // namespace player
