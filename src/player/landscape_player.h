#pragma once
// The system-player screen with position keeping: when its view loads it continues at
// the saved position, once a second of playback it saves the position while the
// progress is above zero, and at the end of the item it forgets the position.
#include <memory>
#include <optional>
#include <string>

#include "platform/core/url.h"
#include "player/playback_position.h"
#include "platform/store/notification_center.h"
#include "player/player_view_controller.h"

namespace player {

class LandscapePlayer : public PlayerViewController, public NowPlayingFields {
public:
    LandscapePlayer() = default;
    ~LandscapePlayer() override;

    void viewDidLoad() override;
    void periodicTimeObserved(const platform::MediaTime& time);
    void playerDidPlayedToEndTimeWithSender(const platform::Notification& notification);
    bool prefersHomeIndicatorAutoHidden() const override { return true; }

    bool hasTimeObserver() const { return observerToken_.has_value(); }

private:
    std::optional<platform::media::Player::TimeObserverToken> observerToken_;
    // The player the time observer was added to: a token means nothing to any other.
    std::weak_ptr<platform::media::Player> observedPlayer_;
    std::optional<platform::NotificationCenter::ObserverToken> endObserver_;
};

}  // namespace player
