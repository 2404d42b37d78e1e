/*
 * Qt widgets that show a Player. VideoPlayerView owns a child surface whose native window libmpv
 * draws into, listens to the player's events and forwards them to a delegate, and can host a
 * VideoPlayerControls bar along its bottom edge. The controls reach the player through the view
 * they are attached to, and are refreshed on each player event and right after their own clicks. A
 * widget registered as gesture receiver toggles the controls when a mouse button is released on
 * it. VideoLayer keeps the gravity and passes it on to its player while that player still exists.
 */
#include "platform/media/video_player_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace platform::media {
namespace {

// "m:ss", or "h:mm:ss" from an hour on; "--:--" while unknown.
QString clockText(double seconds) {
    // Fractions are dropped: 3725.9 s gives "1:02:05" and 65 s gives "1:05". refresh passes NaN
    // when there is no item.
    if (!std::isfinite(seconds) || seconds < 0) return QStringLiteral("--:--");
    const auto total = static_cast<long long>(seconds);
    const long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}

// The slider maps the duration onto 0 to 1000, so one step is a thousandth of it.
constexpr int kSliderSteps = 1000;

}  // namespace

void VideoLayer::setVideoGravity(VideoGravity gravity) {
    gravity_ = gravity;
    if (auto p = player_.lock()) p->setVideoGravity(gravity);
}

VideoPlayerControls::VideoPlayerControls(QWidget* parent)
    : QWidget(parent),
      playPause_(new QPushButton(this)),
      slider_(new QSlider(Qt::Horizontal, this)),
      elapsed_(new QLabel(this)),
      duration_(new QLabel(this)) {
    setObjectName("VideoPlayerControls");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        "#VideoPlayerControls { background: rgba(0,0,0,150); } QLabel { color: white; }"
        " QPushButton { color: white; border: none; font-size: 18px; min-width: 32px; }");
    setLayoutDirection(Qt::LeftToRight);  // time runs left to right, whatever the language
    playPause_->setObjectName("playPauseButton");
    slider_->setObjectName("positionSlider");
    slider_->setRange(0, kSliderSteps);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->addWidget(playPause_);
    row->addWidget(elapsed_);
    row->addWidget(slider_, 1);
    row->addWidget(duration_);
    refresh(nullptr);

    connect(playPause_, &QPushButton::clicked, this, [this] {
        if (!view_) return;
        if (view_->isPlaying())
            view_->pause();
        else
            view_->play();
        refresh(view_->player().get());  // at once, not only when the player next reports
    });
    // Seeking only on release issues a single seek per drag. Example: duration 120 s and value 250
    // seek to 30 s at a millisecond timescale. Without a finite duration nothing happens and the
    // next refresh moves the handle back.
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        if (!view_ || !view_->player()) return;
        const double total =
            view_->player()->currentItem() ? view_->player()->currentItem()->duration().seconds() : NAN;
        if (!std::isfinite(total)) return;
        view_->player()->seekToTime(MediaTime::withSeconds(total * slider_->value() / kSliderSteps, 1000));
    });
}

QString VideoPlayerControls::elapsedText() const { return elapsed_->text(); }
QString VideoPlayerControls::durationText() const { return duration_->text(); }

void VideoPlayerControls::refresh(const Player* player) {
    // rate reflects the last request, not libmpv's report, so the button flips as soon as it is
    // clicked.
    const bool playing = player && player->rate() > 0;
    playPause_->setText(playing ? QStringLiteral("\u275A\u275A") : QStringLiteral("\u25B6"));
    playPause_->setAccessibleName(playing ? "Pause" : "Play");
    const double now = player ? player->currentTime().seconds() : 0.0;
    const double total = player && player->currentItem() ? player->currentItem()->duration().seconds() : NAN;
    elapsed_->setText(clockText(now));
    duration_->setText(clockText(total));
    // While the user drags, the handle is left alone so it does not jump away. Example: 30 s of
    // 120 s sets 250.
    if (!slider_->isSliderDown())
        slider_->setValue(std::isfinite(total) && total > 0 ? static_cast<int>(now / total * kSliderSteps) : 0);
}

VideoPlayerView::VideoPlayerView(QWidget* parent) : QWidget(parent), surface_(new QWidget(this)) {
    setObjectName("VideoPlayerView");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#VideoPlayerView { background: black; }");
    surface_->setObjectName("videoSurface");
    // Mouse events pass through the surface to the view beneath it.
    surface_->setAttribute(Qt::WA_TransparentForMouseEvents);
    surface_->setStyleSheet("background: black;");
}

// The listener captures this and the video window belongs to surface_, so both are detached
// because the player may outlive the view.
VideoPlayerView::~VideoPlayerView() {
    if (player_) {
        player_->removeListener(listener_);
        player_->setVideoWindow(0);
    }
}

void VideoPlayerView::setControls(VideoPlayerControls* controls, QWidget* gestureReceiver) {
    // The old receiver stops toggling the controls.
    if (gestureReceiver_) gestureReceiver_->removeEventFilter(this);
    controls_ = controls;
    gestureReceiver_ = gestureReceiver;
    if (controls_) {
        // As a child of the view the bar is placed in view coordinates; raising keeps it above the
        // surface.
        controls_->setParent(this);
        controls_->attach(this);
        controls_->refresh(player_.get());
        controls_->show();
        controls_->raise();
        layoutControls();
    }
    if (gestureReceiver_) gestureReceiver_->installEventFilter(this);
}

void VideoPlayerView::setItem(std::shared_ptr<VideoPlayerItem> item) {
    item_ = std::move(item);
    if (!item_) {
        setPlayer(nullptr);
        return;
    }
    // Each item gets a new Player.
    setPlayer(Player::playerWithURL(item_->url()));
    if (autoplay_) player_->play();
}

void VideoPlayerView::setPlayer(std::shared_ptr<Player> player) {
    // The old player is detached first, since its listener captures this and its video window is
    // the shared surface.
    if (player_) {
        player_->removeListener(listener_);
        player_->setVideoWindow(0);
    }
    player_ = std::move(player);
    layer_.player_ = player_;
    if (!player_) return;
    const auto current = player_->currentItem();
    // item_ follows the player's item: cleared when there is none, rebuilt when the URL differs,
    // and kept when it matches, so the delegate keeps receiving the same object.
    if (!current)
        item_ = nullptr;
    else if (!item_ || item_->url() != current->url())
        item_ = VideoPlayerItem::itemWithURL(current->url());
    player_->setVideoGravity(layer_.gravity_);
    if (showsVideo()) {
        // libmpv draws into a native window of its own, below the controls.
        surface_->setAttribute(Qt::WA_DontCreateNativeAncestors);
        surface_->setAttribute(Qt::WA_NativeWindow);
        player_->setVideoWindow(static_cast<std::uint64_t>(surface_->winId()));
    }
    listener_ = player_->addListener([this](PlayerEvent e) { handle(e); });
    if (controls_) controls_->refresh(player_.get());
}

void VideoPlayerView::play() {
    if (player_) player_->play();
}

void VideoPlayerView::pause() {
    if (player_) player_->pause();
}

void VideoPlayerView::handle(PlayerEvent event) {
    // Controls refresh before the delegate check, so they update even without a delegate.
    if (controls_) controls_->refresh(player_.get());
    // The delegate is read once for the first call; delegate_ is read again afterwards because
    // that call may have changed it.
    VideoPlayerViewDelegate* d = delegate_;
    if (!d || !player_) return;
    switch (event) {
        case PlayerEvent::timeChanged:
            d->playerViewDidChangeTime(*this, player_->currentTime());
            break;
        case PlayerEvent::durationChanged:
            d->playerViewDidChangeDuration(*this, player_->currentItem()->duration());
            break;
        case PlayerEvent::itemReady:
            if (item_) d->playerViewItemReady(*this, *item_);
            if (delegate_) delegate_->playerViewReadyToPlay(*this);
            break;
        case PlayerEvent::playing:
            d->playerViewDidStartPlaying(*this);
            break;
        case PlayerEvent::paused: {
            // keep holds the player alive should the delegate replace it during the call, so the
            // reference passed stays valid.
            auto keep = player_;
            d->playerViewDidPause(*this, *keep);
            if (delegate_) delegate_->playerViewDidCompletePause(*this);
            break;
        }
        case PlayerEvent::seekStarted:
            d->playerViewWillJump(*this);
            break;
        case PlayerEvent::seekEnded:
            d->playerViewDidJump(*this);
            break;
        case PlayerEvent::bufferingStarted:
            d->playerViewDidStartBuffering(*this);
            break;
        case PlayerEvent::bufferingEnded:
            d->playerViewDidEndBuffering(*this);
            break;
        case PlayerEvent::failed:
            d->playerViewDidFail(*this, player_->currentItem() ? player_->currentItem()->errorText() : std::string());
            break;
        case PlayerEvent::playedToEnd:
            if (item_) d->playerViewDidPlayToEnd(*this, *item_);
            break;
    }
}

void VideoPlayerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The surface covers the whole view; the controls lie over its bottom edge.
    surface_->setGeometry(rect());
    layoutControls();
}

void VideoPlayerView::layoutControls() {
    if (!controls_) return;
    // The bar takes its preferred height across the full width.
    const int h = controls_->sizeHint().height();
    controls_->setGeometry(0, height() - h, width(), h);
    controls_->raise();
}

bool VideoPlayerView::eventFilter(QObject* watched, QEvent* event) {
    // Only a button release on the gesture receiver toggles the controls; the event still goes on
    // to the base filter.
    if (watched == gestureReceiver_ && event->type() == QEvent::MouseButtonRelease && controls_)
        controls_->setVisible(!controls_->isVisible());
    return QWidget::eventFilter(watched, event);
}

}  // namespace platform::media
