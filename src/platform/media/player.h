#pragma once
// An audio-video player over libmpv: one current item (a file URL or an http/https
// link), play, pause, seek, the current time, periodic time observers on the main
// queue, and the end-of-item notification through the default notification center.
//
// A new player is paused (rate 0) and starts loading its item at once. Every callback
// runs on the main queue; a player must be created, used and destroyed on the main
// thread. At the end of an item the player pauses and rests at the end; play from there
// starts the item again.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/media_time.h"
#include "platform/core/url.h"

namespace platform::media {

// Posted when the current item has played to its end; the notification's object is
// the item (std::shared_ptr<PlayerItem>) and its sender the item's address.
inline constexpr char kPlayerItemDidPlayToEndTimeNotification[] = "AVPlayerItemDidPlayToEndTimeNotification";

// The outputs every new player uses: "" leaves the choice to libmpv (the desktop's
// sound server, a video window); "null" discards the output (headless runs).
void setDefaultOutputs(std::string videoOutput, std::string audioOutput);
// False when the picture is discarded ("null"): views then need no native window.
bool showsVideo();

class Player;

class PlayerItem {
public:
    enum class Status { unknown, readyToPlay, failed };

    static std::shared_ptr<PlayerItem> itemWithURL(const URL& url);

    const URL& url() const { return url_; }
    // Indefinite until the media says how long it is (and for a live stream).
    MediaTime duration() const { return duration_; }
    Status status() const { return status_; }
    // Why the item failed ("" while it has not).
    const std::string& errorText() const { return error_; }

private:
    friend class Player;
    explicit PlayerItem(URL url) : url_(std::move(url)) {}
    URL url_;
    MediaTime duration_ = MediaTime::indefinite();
    Status status_ = Status::unknown;
    std::string error_;
};

// What a player reports to the views that show it.
enum class PlayerEvent {
    timeChanged,
    durationChanged,
    itemReady,
    playing,  // the rate went from 0 to 1
    paused,   // a pause request while playing, reported at once (not the stop at the end of the item)
    seekStarted,
    seekEnded,
    bufferingStarted,
    bufferingEnded,
    failed,
    playedToEnd,
};

// Where the picture sits in its window: fit inside keeping the aspect, or stretch.
enum class VideoGravity { resizeAspect, resize };

class Player : public std::enable_shared_from_this<Player> {
public:
    using TimeObserverToken = std::uint64_t;
    using ListenerId = std::uint64_t;

    static std::shared_ptr<Player> playerWithURL(const URL& url);
    static std::shared_ptr<Player> playerWithPlayerItem(std::shared_ptr<PlayerItem> item);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    std::shared_ptr<PlayerItem> currentItem() const { return item_; }
    void replaceCurrentItemWithPlayerItem(std::shared_ptr<PlayerItem> item);

    // The playback position; a seek not yet carried out already counts.
    MediaTime currentTime() const;
    // From the end of the item, playback starts again at its beginning.
    void play();
    void pause();
    // 1 from a play request until a pause request or the end of the item, else 0.
    float rate() const { return wantsPlaying_ ? 1.0f : 0.0f; }
    // Exact seek; before the item has loaded it is carried out when it has.
    void seekToTime(const MediaTime& time);

    // Calls block on the main queue each time playback crosses a multiple of the
    // interval, and when playback starts, stops or jumps.
    TimeObserverToken addPeriodicTimeObserverForInterval(const MediaTime& interval,
                                                         std::function<void(const MediaTime&)> block);
    void removeTimeObserver(TimeObserverToken token);
    std::size_t timeObserverCount() const;

    ListenerId addListener(std::function<void(PlayerEvent)> listener);
    void removeListener(ListenerId id);

    // Shows the video inside a native window (an X11 window id); 0 detaches it.
    void setVideoWindow(std::uint64_t windowId);
    VideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(VideoGravity gravity);

    // For tests and tools: a property of the underlying libmpv handle as text.
    std::optional<std::string> mpvProperty(const std::string& name) const;

private:
    struct Core;
    struct TimeObserver;
    explicit Player(std::shared_ptr<PlayerItem> item);
    void start();
    void load();
    void restrictOpening(bool localFile);
    void drainEvents();
    void handlePropertyChange(std::uint64_t id, const void* data, int format);
    void notify(PlayerEvent event);
    void fireObservers(bool always);
    void carryOutSeek(double seconds);

    std::shared_ptr<Core> core_;
    std::shared_ptr<PlayerItem> item_;
    bool loaded_ = false;
    bool playing_ = false;       // as libmpv last reported
    bool wantsPlaying_ = false;  // as last requested
    bool atEnd_ = false;
    bool seeking_ = false;
    std::optional<double> pendingSeek_;
    double position_ = 0.0;
    VideoGravity gravity_ = VideoGravity::resizeAspect;
    std::uint64_t windowId_ = 0;
    std::vector<std::shared_ptr<TimeObserver>> observers_;
    std::vector<std::pair<ListenerId, std::shared_ptr<std::function<void(PlayerEvent)>>>> listeners_;
    std::uint64_t nextId_ = 1;
};

}  // namespace platform::media
