#pragma once
// The frame both player screens share: a black view with a bar at its top (Done on the
// left, whatever the language) over a video player view that fills the rest.
#include <QWidget>

#include "platform/media/video_player_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"

class QHBoxLayout;

namespace player {

struct PlayerScreenFrame {
    QWidget* view;
    QHBoxLayout* bar;  // Done is in it; the caller adds the rest
    platform::ui::Button* done;
    platform::media::VideoPlayerView* playerView;
};

PlayerScreenFrame makePlayerScreenFrame(const char* objectName);
// The content-mode icon for a gravity: "icon_expand" while the picture fits inside,
// "icon_contract" otherwise; drawn in the bar's white.
platform::ui::Image contentModeIcon(platform::media::VideoGravity gravity);
// A white bar button.
platform::ui::Button* makeBarButton(QWidget* parent, const char* objectName);

}  // namespace player
