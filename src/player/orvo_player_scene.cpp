// The layout of the scene "OrvoPlayerViewController": a bar with Done, the title and the
// orientation and content-mode buttons over the video player view and its controls.
#include <QHBoxLayout>

#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "player/orvo_player_view_controller.h"
#include "player/player_screen_frame.h"

namespace player {
namespace {

// The static_cast relies on the storyboard pairing this layout only with the
// OrvoPlayerViewController factory in registerPlayerScenes.
void layOut(platform::ui::ViewController& base) {
    auto& vc = static_cast<OrvoPlayerViewController&>(base);
    auto frame = makePlayerScreenFrame("OrvoPlayerView");
    auto* title = new platform::ui::MarqueeLabel(frame.view);
    title->setObjectName("titleLabel");
    auto* orientation = makeBarButton(frame.view, "toggleOrientationButton");
    orientation->setTitle("⟳");
    auto* contentMode = makeBarButton(frame.view, "toggleContentModeButton");
    // The icon starts at the resizeAspect state. updateContentModeIcon replaces it after each
    // toggle.
    contentMode->setImage(contentModeIcon(platform::media::VideoGravity::resizeAspect));
    // A stretch factor of 1 gives the title all spare width, pushing the two buttons to the right
    // end of the bar.
    frame.bar->addWidget(title, 1);
    frame.bar->addWidget(orientation);
    frame.bar->addWidget(contentMode);
    auto* done = frame.done;
    auto* playerView = frame.playerView;
    // The controls are parented to the player view but are attached to it only in viewDidLoad,
    // through setControls.
    auto* controls = new platform::media::VideoPlayerControls(playerView);

    vc.playerView = playerView;
    vc.controls = controls;
    vc.toggleContentModeButton = contentMode;
    vc.toggleOrientationButton = orientation;
    vc.titleLabel = title;
    OrvoPlayerViewController* target = &vc;
    done->addAction([target](platform::ui::Button& b) { target->doneButtonTappedWithSender(&b); });
    contentMode->addAction([target](platform::ui::Button& b) { target->toggleContentModeWithSender(&b); });
    orientation->addAction([target](platform::ui::Button& b) { target->autorotateButtonTappedWithSender(&b); });
    // Every outlet is set before the view is handed over, so they are connected by the time the
    // controller has its view.
    vc.setView(frame.view);
}

}  // namespace

// The factory uses make_shared, which loadInterstitial's weak_from_this needs.
void registerPlayerScenes(platform::ui::Storyboard& storyboard) {
    storyboard.registerScene(
        OrvoPlayerViewController::kSceneIdentifier, [] { return std::make_shared<OrvoPlayerViewController>(); },
        layOut);
}

}  // namespace player
