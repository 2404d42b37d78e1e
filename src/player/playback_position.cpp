/*
 * Each of the three functions picks a store from isLocalFile. A local file uses an extended
 * attribute on its URL through ExtAttrHelper, and anything else uses the SavedDurations list keyed
 * by title. A stream with an empty title is never stored or looked up.
 */
#include "player/playback_position.h"

#include "foundation/ext_attr_helper.h"
#include "player/saved_duration_info.h"

namespace player {

void savePlaybackPosition(const platform::MediaTime& t, const NowPlaying& item) {
    if (item.isLocalFile) {
        if (item.url) ExtAttrHelper::shared().savePlaybackTimeWithTimeValue(t, *item.url);
        return;
    }
    if (item.title.empty()) return;
    // An existing entry for the title is replaced in place and keeps its slot; a new title goes to
    // the end.
    auto record = std::make_shared<SavedDurationInfo>(item.title, t);
    SavedDurationList list = SavedDurations::read();
    const auto at = SavedDurations::indexOf(list, item.title);
    if (at >= 0)
        list[static_cast<std::size_t>(at)] = record;
    else
        list.push_back(record);
    // Trimming drops entries from the front. For example, 20 entries plus a new title make 21, the
    // first is erased, and the 20 newest-added remain.
    if (list.size() > SavedDurations::kLimit)
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(SavedDurations::kLimit));
    SavedDurations::write(list);
}

void clearPlaybackPosition(const NowPlaying& item) {
    if (item.isLocalFile) {
        if (item.url) ExtAttrHelper::shared().removePlaybackTimeWithUrl(*item.url);
        return;
    }
    if (item.title.empty()) return;
    SavedDurationList list = SavedDurations::read();
    const auto at = SavedDurations::indexOf(list, item.title);
    if (at < 0) return;  // the stored data stays as it is
    list.erase(list.begin() + at);
    SavedDurations::write(list);
}

std::optional<platform::MediaTime> resumePlaybackPosition(const NowPlaying& item) {
    // Asked for a stream as well; only a local file uses the answer.
    std::optional<platform::MediaTime> fromFile;
    if (item.url) fromFile = ExtAttrHelper::shared().getSavedPlaybackTimeWithUrl(*item.url);
    // A local file with a stored attribute returns that value; otherwise the title lookup below
    // decides.
    if (item.isLocalFile && fromFile) return fromFile;
    if (item.title.empty()) return std::nullopt;
    const SavedDurationList list = SavedDurations::read();
    const auto at = SavedDurations::indexOf(list, item.title);
    if (at < 0) return std::nullopt;
    return list[static_cast<std::size_t>(at)]->value();
}

}  // namespace player
