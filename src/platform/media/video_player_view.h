#pragma once
// The video player view: a widget that shows a Player's picture inside the Qt window
// (libmpv draws into a native child window), an optional controls view laid over its
// bottom edge, and a playback delegate told about everything that happens.
#include <QWidget>

#include <memory>
#include <string>

#include "platform/core/media_time.h"
#include "platform/core/url.h"
#include "platform/media/player.h"

class QLabel;
class QPushButton;
class QSlider;

namespace platform::media {

// What the view plays: an item made for a URL.
class VideoPlayerItem {
public:
    static std::shared_ptr<VideoPlayerItem> itemWithURL(const URL& url) {
        return std::shared_ptr<VideoPlayerItem>(new VideoPlayerItem(url));
    }
    const URL& url() const { return url_; }

private:
    explicit VideoPlayerItem(URL url) : url_(std::move(url)) {}
    URL url_;
};

class VideoPlayerView;

// The playback delegate: thirteen callbacks, all optional, all on the main thread.
class VideoPlayerViewDelegate {
public:
    virtual ~VideoPlayerViewDelegate() = default;
    virtual void playerViewDidChangeTime(VideoPlayerView&, const MediaTime& /*time*/) {}
    virtual void playerViewDidChangeDuration(VideoPlayerView&, const MediaTime& /*duration*/) {}
    virtual void playerViewDidStartPlaying(VideoPlayerView&) {}
    virtual void playerViewReadyToPlay(VideoPlayerView&) {}
    virtual void playerViewWillJump(VideoPlayerView&) {}
    virtual void playerViewDidJump(VideoPlayerView&) {}
    virtual void playerViewDidStartBuffering(VideoPlayerView&) {}
    virtual void playerViewDidEndBuffering(VideoPlayerView&) {}
    virtual void playerViewDidFail(VideoPlayerView&, const std::string& /*reason*/) {}
    // A pause was requested while playing (sent before pause() returns); carries the
    // audio-video player.
    virtual void playerViewDidPause(VideoPlayerView&, Player& /*player*/) {}
    virtual void playerViewDidCompletePause(VideoPlayerView&) {}
    virtual void playerViewItemReady(VideoPlayerView&, VideoPlayerItem&) {}
    virtual void playerViewDidPlayToEnd(VideoPlayerView&, VideoPlayerItem&) {}
};

// The video layer of the view: where the picture sits.
class VideoLayer {
public:
    VideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(VideoGravity gravity);

private:
    friend class VideoPlayerView;
    VideoGravity gravity_ = VideoGravity::resizeAspect;
    std::weak_ptr<Player> player_;
};

// The on-screen controls: play/pause, a position slider and the elapsed and total times.
class VideoPlayerControls : public QWidget {
    Q_OBJECT
public:
    explicit VideoPlayerControls(QWidget* parent = nullptr);

    QPushButton* playPauseButton() const { return playPause_; }
    QSlider* positionSlider() const { return slider_; }
    QString elapsedText() const;
    QString durationText() const;

private:
    friend class VideoPlayerView;
    void attach(VideoPlayerView* view) { view_ = view; }
    void refresh(const Player* player);

    VideoPlayerView* view_ = nullptr;
    QPushButton* playPause_;
    QSlider* slider_;
    QLabel* elapsed_;
    QLabel* duration_;
};

class VideoPlayerView : public QWidget {
    Q_OBJECT
public:
    explicit VideoPlayerView(QWidget* parent = nullptr);
    ~VideoPlayerView() override;

    // Puts the controls over the bottom edge; taps on gestureReceiver (when given)
    // show or hide them.
    void setControls(VideoPlayerControls* controls, QWidget* gestureReceiver = nullptr);
    VideoPlayerControls* controls() const { return controls_; }

    VideoPlayerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(VideoPlayerViewDelegate* delegate) { delegate_ = delegate; }

    // Hands over an item: a new audio-video player is made for it, and it starts
    // playing by itself once loaded (see setAutoplay).
    void setItem(std::shared_ptr<VideoPlayerItem> item);
    std::shared_ptr<VideoPlayerItem> item() const { return item_; }
    // Shows a player made elsewhere (it keeps its state; nothing starts by itself).
    void setPlayer(std::shared_ptr<Player> player);
    std::shared_ptr<Player> player() const { return player_; }
    void setAutoplay(bool on) { autoplay_ = on; }

    void play();
    void pause();
    bool isPlaying() const { return player_ && player_->rate() > 0; }

    VideoLayer& playerLayer() { return layer_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handle(PlayerEvent event);
    void layoutControls();

    QWidget* surface_;
    VideoPlayerControls* controls_ = nullptr;
    QWidget* gestureReceiver_ = nullptr;
    VideoPlayerViewDelegate* delegate_ = nullptr;
    std::shared_ptr<VideoPlayerItem> item_;
    std::shared_ptr<Player> player_;
    Player::ListenerId listener_ = 0;
    bool autoplay_ = true;
    VideoLayer layer_;
};

}  // namespace platform::media
