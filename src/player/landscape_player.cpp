/*
 * Keeps the playback position of what is playing. On load it registers an end-of-item notification
 * and a one-second periodic time observer, then seeks to any saved position. Each tick saves the
 * position, and reaching the end clears it. Both registrations are removed in the destructor.
 */
#include "player/landscape_player.h"

#include <charconv>
#include <cmath>

#include "platform/log/log.h"
#include "player/playback_position.h"

namespace player {
namespace {

// The shortest decimal text that reads back as the same number; "nan", "inf", "-inf".
std::string shortestText(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    // to_chars without a format gives the shortest text that reads back exactly; if it fails,
    // to_string is used instead.
    return ec == std::errc() ? std::string(buf, end) : std::to_string(x);
}

}  // namespace

LandscapePlayer::~LandscapePlayer() {
    // The player is held weakly, so the time observer is removed only while that player still
    // exists.
    if (auto p = observedPlayer_.lock(); p && observerToken_) p->removeTimeObserver(*observerToken_);
    if (endObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*endObserver_);
}

void LandscapePlayer::viewDidLoad() {
    PlayerViewController::viewDidLoad();
    auto p = player();
    // The end notification is filtered by the item that is current when the view loads.
    const void* item = p && p->currentItem() ? p->currentItem().get() : nullptr;
    endObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::media::kPlayerItemDidPlayToEndTimeNotification,
        [this](const platform::Notification& n) { playerDidPlayedToEndTimeWithSender(n); }, item);
    if (p) {
        // Removed in the destructor, so the block never runs for a destroyed screen.
        observerToken_ = p->addPeriodicTimeObserverForInterval(
            platform::MediaTime::make(1, 1), [this](const platform::MediaTime& t) { periodicTimeObserved(t); });
        observedPlayer_ = p;
    }
    auto position = resumePlaybackPosition(nowPlaying());
    if (position && p) p->seekToTime(*position);
}

void LandscapePlayer::periodicTimeObserved(const platform::MediaTime& time) {
    auto p = player();
    if (!p || !p->currentItem()) return;
    const double progress = time.seconds() / p->currentItem()->duration().seconds();
    // Worked example: 30 s into a 120 s item gives progress 0.25, so the position is saved and
    // "0.25" is logged; at time 0 nothing is saved.
    if (progress > 0) savePlaybackPosition(time, nowPlaying());
    platform::log::debug("progress: " + shortestText(progress));
}

void LandscapePlayer::playerDidPlayedToEndTimeWithSender(const platform::Notification&) {
    clearPlaybackPosition(nowPlaying());
}

}  // namespace player
