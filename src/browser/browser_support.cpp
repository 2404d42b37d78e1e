/*
 * Helpers for the file browser: an error formatted as a diagnostic line, text wrapped in its own
 * direction, and a player presented for a local file according to the saved player setting.
 */
#include "browser/browser_support.h"

#include "foundation/utility.h"
#include "platform/media/player.h"
#include "platform/media/video_player_view.h"
#include "player/landscape_player.h"
#include "player/orvo_player_view_controller.h"

namespace browser {

std::string describeError(const platform::Error& error) {
    // For example, code 2 with the description "No such file" gives: Error Domain=<domain> Code=2
    // "No such file".
    return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" + error.description + "\"";
}

// The text is wrapped between U+2068 (first strong isolate) and U+2069 (pop directional isolate).
std::string inItsOwnDirection(const std::string& text) { return "\u2068" + text + "\u2069"; }

bool presentPlayerForLocalFile(platform::ui::ViewController& host, const platform::URL& url, const std::string& title) {
    // 1 is the raw value of PlayerType::inAppPlayer; any other saved value presents the system
    // player.
    if (Utility::getSavedPlayerType() == 1) {
        auto item = platform::media::VideoPlayerItem::itemWithURL(url);
        auto board = host.storyboard();
        auto vc = board ? board->instantiate<player::OrvoPlayerViewController>(
                              player::OrvoPlayerViewController::kSceneIdentifier)
                        : nullptr;
        // When the host has no storyboard or the scene cannot be made, nothing is presented.
        if (!vc) return false;
        vc->setNowPlayingUrl(url);
        vc->setIsLocalFile(true);
        vc->setVideoTitle(title);
        vc->loadViewIfNeeded();
        vc->playItemWithItem(item);
        host.presentViewController(vc, true);
    } else {
        auto avPlayer = platform::media::Player::playerWithURL(url);
        auto vc = std::make_shared<player::LandscapePlayer>();
        vc->setVideoTitle(title);
        vc->setIsLocalFile(true);
        vc->setNowPlayingUrl(url);
        vc->setPlayer(avPlayer);
        // Playback starts before the player is presented.
        avPlayer->play();
        host.presentViewController(vc, true);
    }
    return true;
}

}  // namespace browser
