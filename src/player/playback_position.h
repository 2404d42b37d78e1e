#pragma once
// Where playback of a video stopped, shared by both players: a local file keeps its
// position in its own extended attribute, a stream in the saved-durations list under
// its title. Each rule is a read-modify-write of the stored value; run them on the
// main thread.
#include <optional>
#include <string>

#include "platform/core/media_time.h"
#include "platform/core/url.h"

namespace player {

// What a player is playing: the URL, whether it is a file of the Documents tree, and
// the title (the key of a stream's position; may be empty).
struct NowPlaying {
    std::optional<platform::URL> url;
    bool isLocalFile = false;
    std::string title;
};

// The three values a caller sets on either player screen, by these names.
class NowPlayingFields {
public:
    const std::optional<platform::URL>& nowPlayingUrl() const { return item_.url; }
    void setNowPlayingUrl(std::optional<platform::URL> url) { item_.url = std::move(url); }
    bool isLocalFile() const { return item_.isLocalFile; }
    void setIsLocalFile(bool local) { item_.isLocalFile = local; }
    const std::string& videoTitle() const { return item_.title; }
    void setVideoTitle(std::string title) { item_.title = std::move(title); }
    const NowPlaying& nowPlaying() const { return item_; }

private:
    NowPlaying item_;
};

// Stores t as the position of the video.
void savePlaybackPosition(const platform::MediaTime& t, const NowPlaying& item);
// Forgets the position of the video.
void clearPlaybackPosition(const NowPlaying& item);
// The position to continue at, if any.
std::optional<platform::MediaTime> resumePlaybackPosition(const NowPlaying& item);

}  // namespace player
