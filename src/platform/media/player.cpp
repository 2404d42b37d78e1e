#include "platform/media/player.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/media/libraries.h"
#include "platform/store/notification_center.h"

namespace platform::media {
namespace {

std::mutex gOutputsMutex;
std::string gVideoOutput;  // "" = libmpv's own choice among the windowed outputs
std::string gAudioOutput;  // "" = libmpv's own choice (the desktop's sound server first)

std::pair<std::string, std::string> defaultOutputs() {
    std::lock_guard lock(gOutputsMutex);
    return {gVideoOutput, gAudioOutput};
}

// Player times are kept in microseconds.
constexpr std::int32_t kTimescale = 1000000;

MediaTime timeFromSeconds(double seconds) {
    if (!std::isfinite(seconds)) return MediaTime::indefinite();
    return MediaTime::withSeconds(seconds, kTimescale);
}

enum PropertyId : std::uint64_t { kTimePos = 1, kDuration, kPause, kEofReached, kPausedForCache };

}  // namespace

void setDefaultOutputs(std::string videoOutput, std::string audioOutput) {
    std::lock_guard lock(gOutputsMutex);
    gVideoOutput = std::move(videoOutput);
    gAudioOutput = std::move(audioOutput);
}

bool showsVideo() { return defaultOutputs().first != "null"; }

// The libmpv handle and the hand-off of its wake-ups to the main queue. libmpv calls
// the wake-up function from its own threads; it only schedules a drain, once.
struct Player::Core : std::enable_shared_from_this<Player::Core> {
    mpv_handle* handle = nullptr;
    Player* owner = nullptr;  // main thread only; cleared when the player goes
    std::atomic<bool> drainScheduled{false};

    static void wakeup(void* ctx) {
        auto* core = static_cast<Core*>(ctx);
        if (core->drainScheduled.exchange(true)) return;
        std::weak_ptr<Core> weak = core->weak_from_this();
        dispatch::mainAsync([weak] {
            auto strong = weak.lock();
            if (!strong) return;
            strong->drainScheduled = false;
            if (strong->owner) strong->owner->drainEvents();
        });
    }
};

struct Player::TimeObserver {
    TimeObserverToken token;
    double interval;
    std::function<void(const MediaTime&)> block;
    std::int64_t lastStep = std::numeric_limits<std::int64_t>::min();
    bool removed = false;
};

std::shared_ptr<PlayerItem> PlayerItem::itemWithURL(const URL& url) {
    return std::shared_ptr<PlayerItem>(new PlayerItem(url));
}

std::shared_ptr<Player> Player::playerWithURL(const URL& url) {
    return playerWithPlayerItem(PlayerItem::itemWithURL(url));
}

std::shared_ptr<Player> Player::playerWithPlayerItem(std::shared_ptr<PlayerItem> item) {
    std::shared_ptr<Player> player(new Player(std::move(item)));
    player->start();
    return player;
}

Player::Player(std::shared_ptr<PlayerItem> item) : core_(std::make_shared<Core>()), item_(std::move(item)) {}

Player::~Player() {
    core_->owner = nullptr;
    if (core_->handle) {
        // After this returns libmpv calls no wake-up function of ours any more.
        detail::mpv().mpv_set_wakeup_callback(core_->handle, nullptr, nullptr);
        detail::mpv().mpv_terminate_destroy(core_->handle);
        core_->handle = nullptr;
#ifdef __GLIBC__
        // The core's threads are gone; the pages of what they freed stay resident in the
        // arenas until handed back.
        malloc_trim(0);
#endif
    }
}

void Player::start() {
    // libmpv refuses to start under a locale whose numbers are not written the C way.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* h = detail::mpvLibrary() ? detail::mpv().mpv_create() : nullptr;
    if (!h) {
        if (item_) {
            item_->status_ = PlayerItem::Status::failed;
            item_->error_ = "the media library could not start";
        }
        return;
    }
    core_->handle = h;
    core_->owner = this;
    const std::string ao = defaultOutputs().second;
    detail::mpv().mpv_set_option_string(h, "config", "no");  // the user's mpv settings play no part
    detail::mpv().mpv_set_option_string(h, "terminal", "no");
    detail::mpv().mpv_set_option_string(h, "ytdl", "no");  // never hand a link to an outside downloader
    detail::mpv().mpv_set_option_string(h, "input-default-bindings", "no");
    detail::mpv().mpv_set_option_string(h, "input-vo-keyboard", "no");
    detail::mpv().mpv_set_option_string(h, "osc", "no");
    detail::mpv().mpv_set_option_string(h, "keep-open", "always");  // rest at the end instead of unloading
    detail::mpv().mpv_set_option_string(h, "pause", "yes");         // a new player waits for play()
    detail::mpv().mpv_set_option_string(h, "hr-seek", "yes");
    detail::mpv().mpv_set_option_string(h, "vo", "null");  // no picture until a window is attached
    // The picture goes into an X11 window of the Qt window: only X11 contexts can serve it.
    detail::mpv().mpv_set_option_string(h, "gpu-api", "opengl");
    detail::mpv().mpv_set_option_string(h, "gpu-context", "x11egl,x11");
    if (!ao.empty()) detail::mpv().mpv_set_option_string(h, "ao", ao.c_str());
    // Without a usable sound device, play on silently rather than losing the picture.
    detail::mpv().mpv_set_option_string(h, "audio-fallback-to-null", "yes");
    detail::mpv().mpv_set_option_string(h, "audio-client-name", "Pellamo");
    if (detail::mpv().mpv_initialize(h) < 0) {
        if (item_) {
            item_->status_ = PlayerItem::Status::failed;
            item_->error_ = "the media library could not start";
        }
        return;
    }
    detail::mpv().mpv_observe_property(h, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    detail::mpv().mpv_observe_property(h, kDuration, "duration", MPV_FORMAT_DOUBLE);
    detail::mpv().mpv_observe_property(h, kPause, "pause", MPV_FORMAT_FLAG);
    detail::mpv().mpv_observe_property(h, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
    detail::mpv().mpv_observe_property(h, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    detail::mpv().mpv_set_wakeup_callback(h, &Core::wakeup, core_.get());

    // Loading starts in the next turn of the main queue, so that a view made in the same
    // turn can attach its window before the first picture.
    std::weak_ptr<Player> weak = weak_from_this();
    dispatch::mainAsync([weak] {
        if (auto self = weak.lock()) self->load();
    });
}

void Player::load() {
    if (!core_->handle || !item_) return;
    loaded_ = false;
    atEnd_ = false;
    const URL& url = item_->url();
    std::string scheme = url.scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
    if (!url.isFileURL() && scheme != "http" && scheme != "https") {
        item_->status_ = PlayerItem::Status::failed;
        item_->error_ = "only http and https links can be played";
        notify(PlayerEvent::failed);
        return;
    }
    restrictOpening(url.isFileURL());
    const std::string& link = url.isFileURL() ? url.path() : url.absoluteString();
    const char* cmd[] = {"loadfile", link.c_str(), "replace", nullptr};
    if (detail::mpv().mpv_command(core_->handle, cmd) < 0) {
        item_->status_ = PlayerItem::Status::failed;
        item_->error_ = "the item could not be opened";
        notify(PlayerEvent::failed);
    }
}

void Player::restrictOpening(bool localFile) {
    // A local file is opened only as a media container, by FFmpeg's container demuxers
    // through the file protocol: never as a playlist (libmpv's own playlist reader, FFmpeg's
    // hls or concat), and never reaching out to another file or address. A stream may be a
    // playlist of its server (HLS).
    mpv_handle* h = core_->handle;
    detail::mpv().mpv_set_property_string(h, "demuxer", localFile ? "lavf" : "");
    detail::mpv().mpv_set_property_string(h, "access-references", localFile ? "no" : "yes");
    mpv_node_list list{};
    char* keys[] = {const_cast<char*>("format_whitelist"), const_cast<char*>("protocol_whitelist")};
    mpv_node values[2];
    values[0].format = MPV_FORMAT_STRING;
    values[0].u.string = const_cast<char*>(detail::kMediaContainerFormats);
    values[1].format = MPV_FORMAT_STRING;
    values[1].u.string = const_cast<char*>("file");
    list.num = localFile ? 2 : 0;
    list.keys = keys;
    list.values = values;
    mpv_node options{};
    options.format = MPV_FORMAT_NODE_MAP;
    options.u.list = &list;
    detail::mpv().mpv_set_property(h, "demuxer-lavf-o", MPV_FORMAT_NODE, &options);
}

void Player::replaceCurrentItemWithPlayerItem(std::shared_ptr<PlayerItem> item) {
    item_ = std::move(item);
    pendingSeek_.reset();
    position_ = 0;
    if (!item_) {
        if (core_->handle) {
            const char* cmd[] = {"stop", nullptr};
            detail::mpv().mpv_command(core_->handle, cmd);
        }
        loaded_ = false;
        return;
    }
    load();
}

MediaTime Player::currentTime() const {
    if (pendingSeek_) return timeFromSeconds(*pendingSeek_);
    if (loaded_ && core_->handle) {
        double t = 0;
        if (detail::mpv().mpv_get_property(core_->handle, "time-pos", MPV_FORMAT_DOUBLE, &t) >= 0 && std::isfinite(t))
            return timeFromSeconds(t);
    }
    return timeFromSeconds(position_);
}

void Player::play() {
    if (!core_->handle) return;
    // Resting at the end of the item, play starts it again from the beginning (libmpv would
    // stay paused at the end).
    int eof = 0;
    detail::mpv().mpv_get_property(core_->handle, "eof-reached", MPV_FORMAT_FLAG, &eof);
    if (loaded_ && (atEnd_ || eof)) seekToTime(MediaTime::zero());
    wantsPlaying_ = true;
    int no = 0;
    detail::mpv().mpv_set_property(core_->handle, "pause", MPV_FORMAT_FLAG, &no);
}

void Player::pause() {
    if (!core_->handle) return;
    const bool wasPlaying = wantsPlaying_;
    wantsPlaying_ = false;
    int yes = 1;
    detail::mpv().mpv_set_property(core_->handle, "pause", MPV_FORMAT_FLAG, &yes);
    if (!wasPlaying) return;
    auto keepAlive = shared_from_this();  // a listener may let go of the last owner
    // Reported at once, not when libmpv gets round to it: whoever asked may be gone by
    // then (a screen that closes right after), and a pause that follows play() before
    // playback began would never be reported at all. libmpv's own report of the change
    // then finds nothing new.
    playing_ = false;
    notify(PlayerEvent::paused);
    fireObservers(true);
}

void Player::seekToTime(const MediaTime& time) {
    const double seconds = time.seconds();
    if (!std::isfinite(seconds)) return;
    pendingSeek_ = std::max(0.0, seconds);
    if (loaded_) carryOutSeek(*pendingSeek_);
}

void Player::carryOutSeek(double seconds) {
    if (!core_->handle) return;
    const std::string target = std::to_string(seconds);
    const char* cmd[] = {"seek", target.c_str(), "absolute+exact", nullptr};
    seeking_ = true;
    atEnd_ = false;
    if (detail::mpv().mpv_command(core_->handle, cmd) < 0) {
        seeking_ = false;
        pendingSeek_.reset();
        return;
    }
    notify(PlayerEvent::seekStarted);
}

Player::TimeObserverToken Player::addPeriodicTimeObserverForInterval(const MediaTime& interval,
                                                                     std::function<void(const MediaTime&)> block) {
    double step = interval.seconds();
    if (!std::isfinite(step) || step <= 0) step = 1.0;
    auto obs = std::make_shared<TimeObserver>();
    obs->token = nextId_++;
    obs->interval = step;
    obs->block = std::move(block);
    observers_.push_back(obs);
    return obs->token;
}

void Player::removeTimeObserver(TimeObserverToken token) {
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if ((*it)->token == token) {
            (*it)->removed = true;
            observers_.erase(it);
            return;
        }
    }
}

std::size_t Player::timeObserverCount() const { return observers_.size(); }

Player::ListenerId Player::addListener(std::function<void(PlayerEvent)> listener) {
    const ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::make_shared<std::function<void(PlayerEvent)>>(std::move(listener)));
    return id;
}

void Player::removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void Player::setVideoWindow(std::uint64_t windowId) {
    windowId_ = windowId;
    if (!core_->handle) return;
    const std::string vo = defaultOutputs().first;
    if (vo == "null") return;  // headless: the picture is discarded anyway
    if (windowId == 0) {
        detail::mpv().mpv_set_property_string(core_->handle, "vo", "null");
        return;
    }
    std::int64_t wid = static_cast<std::int64_t>(windowId);
    detail::mpv().mpv_set_property(core_->handle, "wid", MPV_FORMAT_INT64, &wid);
    // Setting the output (again) makes libmpv open it inside the new window.
    detail::mpv().mpv_set_property_string(core_->handle, "vo", vo.empty() ? "gpu,x11" : vo.c_str());
}

void Player::setVideoGravity(VideoGravity gravity) {
    gravity_ = gravity;
    if (!core_->handle) return;
    int keep = gravity == VideoGravity::resizeAspect ? 1 : 0;
    detail::mpv().mpv_set_property(core_->handle, "keepaspect", MPV_FORMAT_FLAG, &keep);
}

std::optional<std::string> Player::mpvProperty(const std::string& name) const {
    if (!core_->handle) return std::nullopt;
    char* text = detail::mpv().mpv_get_property_string(core_->handle, name.c_str());
    if (!text) return std::nullopt;
    std::string out(text);
    detail::mpv().mpv_free(text);
    return out;
}

void Player::notify(PlayerEvent event) {
    auto copy = listeners_;
    for (const auto& [id, fn] : copy) {
        const bool stillThere =
            std::any_of(listeners_.begin(), listeners_.end(), [&](const auto& e) { return e.first == id; });
        if (stillThere) (*fn)(event);
    }
}

void Player::fireObservers(bool always) {
    const MediaTime now = currentTime();
    const double t = now.seconds();
    auto copy = observers_;
    for (const auto& obs : copy) {
        if (obs->removed) continue;
        const auto step = static_cast<std::int64_t>(std::floor(t / obs->interval + 1e-9));
        if (!always && step == obs->lastStep) continue;
        obs->lastStep = step;
        obs->block(now);
    }
}

void Player::drainEvents() {
    auto keepAlive = shared_from_this();  // a callback may let go of the last owner
    while (core_->handle) {
        mpv_event* ev = detail::mpv().mpv_wait_event(core_->handle, 0);
        if (ev->event_id == MPV_EVENT_NONE) break;
        switch (ev->event_id) {
            case MPV_EVENT_FILE_LOADED:
                loaded_ = true;
                if (item_) item_->status_ = PlayerItem::Status::readyToPlay;
                if (gravity_ != VideoGravity::resizeAspect) setVideoGravity(gravity_);
                notify(PlayerEvent::itemReady);
                if (pendingSeek_) carryOutSeek(*pendingSeek_);
                break;
            case MPV_EVENT_PLAYBACK_RESTART:
                if (seeking_) {
                    seeking_ = false;
                    pendingSeek_.reset();
                    notify(PlayerEvent::seekEnded);
                    fireObservers(true);
                }
                break;
            case MPV_EVENT_END_FILE: {
                auto* end = static_cast<mpv_event_end_file*>(ev->data);
                if (end->reason == MPV_END_FILE_REASON_ERROR && item_) {
                    loaded_ = false;
                    item_->status_ = PlayerItem::Status::failed;
                    item_->error_ = detail::mpv().mpv_error_string(end->error);
                    notify(PlayerEvent::failed);
                }
                break;
            }
            case MPV_EVENT_PROPERTY_CHANGE: {
                auto* prop = static_cast<mpv_event_property*>(ev->data);
                handlePropertyChange(ev->reply_userdata, prop->data, prop->format);
                break;
            }
            case MPV_EVENT_SHUTDOWN:
                return;
            default:
                break;
        }
    }
}

void Player::handlePropertyChange(std::uint64_t id, const void* data, int format) {
    const bool has = format != MPV_FORMAT_NONE && data;
    switch (id) {
        case kTimePos:
            if (!has) return;
            position_ = *static_cast<const double*>(data);
            notify(PlayerEvent::timeChanged);
            if (playing_ && !seeking_) fireObservers(false);
            break;
        case kDuration:
            if (!item_) return;
            item_->duration_ = has ? timeFromSeconds(*static_cast<const double*>(data)) : MediaTime::indefinite();
            notify(PlayerEvent::durationChanged);
            break;
        case kPause: {
            if (!has) return;
            const bool nowPlaying = *static_cast<const int*>(data) == 0;
            if (nowPlaying == playing_) return;
            playing_ = nowPlaying;
            wantsPlaying_ = nowPlaying;
            if (playing_) {
                notify(PlayerEvent::playing);
                fireObservers(true);
                return;
            }
            // libmpv pauses by itself at the end of the item; that is no pause request.
            int eof = 0;
            if (core_->handle) detail::mpv().mpv_get_property(core_->handle, "eof-reached", MPV_FORMAT_FLAG, &eof);
            if (eof || atEnd_) return;
            notify(PlayerEvent::paused);
            fireObservers(true);
            break;
        }
        case kEofReached: {
            const bool eof = has && *static_cast<const int*>(data) != 0;
            if (!eof || atEnd_ || !loaded_) {
                if (!eof) atEnd_ = false;
                return;
            }
            atEnd_ = true;
            playing_ = false;
            wantsPlaying_ = false;
            notify(PlayerEvent::playedToEnd);
            if (auto item = item_)
                NotificationCenter::defaultCenter().post(kPlayerItemDidPlayToEndTimeNotification, std::any(item),
                                                         item.get());
            break;
        }
        case kPausedForCache:
            if (!has) return;
            notify(*static_cast<const int*>(data) ? PlayerEvent::bufferingStarted : PlayerEvent::bufferingEnded);
            break;
        default:
            break;
    }
}

}  // namespace platform::media
