#pragma once
// The in-app player screen: a video player view with its controls, a scrolling title,
// content-mode, orientation and Done buttons. It continues at the saved position,
// saves the position at every reported pause, forgets it at the end of the item, and
// shows an interstitial on Done for links of the configured streaming host.
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

#include "platform/ads/interstitial.h"
#include "platform/core/url.h"
#include "player/playback_position.h"
#include "platform/media/video_player_view.h"
#include "platform/ui/marquee_label.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/button.h"

namespace player {

class OrvoPlayerViewController : public platform::ui::ViewController,
                                 public platform::media::VideoPlayerViewDelegate,
                                 public platform::ads::InterstitialDelegate,
                                 public NowPlayingFields {
public:
    static constexpr char kSceneIdentifier[] = "OrvoPlayerViewController";

    OrvoPlayerViewController() = default;
    ~OrvoPlayerViewController() override;

    // Outlets, connected by the scene's layout.
    QPointer<platform::media::VideoPlayerView> playerView;
    QPointer<platform::media::VideoPlayerControls> controls;
    QPointer<platform::ui::Button> toggleContentModeButton;
    QPointer<platform::ui::Button> toggleOrientationButton;
    QPointer<platform::ui::MarqueeLabel> titleLabel;

    void viewDidLoad() override;
    // Hands the item to the player view, seeks to the saved position, shows the title.
    void playItemWithItem(std::shared_ptr<platform::media::VideoPlayerItem> item);

    // The buttons' actions.
    void doneButtonTappedWithSender(void* sender);
    void toggleContentModeWithSender(void* sender);
    void autorotateButtonTappedWithSender(void* sender);

    // The playback delegate: a pause saves the position, the end of the item clears it.
    void playerViewDidPause(platform::media::VideoPlayerView& view, platform::media::Player& player) override;
    void playerViewDidPlayToEnd(platform::media::VideoPlayerView& view,
                                platform::media::VideoPlayerItem& item) override;

    // The interstitial's delegate: closing the ad closes the screen.
    void interstitialDismissed(platform::ads::Interstitial& ad) override;

    // For tests: the interstitial loaded for a stream, and the orientation kept at load.
    std::shared_ptr<platform::ads::Interstitial> interstitial() const { return interstitial_; }
    int currentOrientation() const { return currentOrientation_; }

private:
    void loadInterstitial();
    void savePlaybackPosition(platform::media::Player& player);
    void handlePlaybackEnd();
    void updateContentModeIcon();

    std::shared_ptr<platform::ads::Interstitial> interstitial_;
    int currentOrientation_ = 1;
};

// Registers the scene "OrvoPlayerViewController" (controller and layout) in a storyboard.
void registerPlayerScenes(platform::ui::Storyboard& storyboard);

}  // namespace player
