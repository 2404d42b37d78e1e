#pragma once
// Saved stream positions: the record SavedDurationInfo (a video title and a media
// time) and the list of at most 20 of them kept in the user defaults under
// "savedDurations".
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/media_time.h"

namespace player {

// Typed values under text keys: what a record writes of itself and reads back.
class Coder {
public:
    using Object = std::variant<std::string, platform::MediaTime>;
    void encodeObject(const Object& object, const std::string& key) { values_[key] = object; }
    const Object* decodeObjectForKey(const std::string& key) const {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    }
    const std::map<std::string, Object>& values() const { return values_; }

private:
    std::map<std::string, Object> values_;
};

class SavedDurationInfo {
public:
    // The class name the archive records for every entry.
    static constexpr char kClassName[] = "Pellamo.SavedDurationInfo";

    SavedDurationInfo(std::string key, platform::MediaTime value) : key_(std::move(key)), value_(value) {}

    const std::string& key() const { return key_; }
    const platform::MediaTime& value() const { return value_; }

    void encodeWithCoder(Coder& coder) const;
    // Nothing when "key" is not a text or "value" is not a media time.
    static std::shared_ptr<SavedDurationInfo> initWithCoder(const Coder& coder);

private:
    const std::string key_;
    const platform::MediaTime value_;
};

using SavedDurationList = std::vector<std::shared_ptr<SavedDurationInfo>>;

// The versioned archive of a list, recording each entry's class name.
platform::Bytes archiveSavedDurations(const SavedDurationList& list);
// Nothing unless the bytes hold a list whose every entry decodes.
std::optional<SavedDurationList> unarchiveSavedDurations(const platform::Bytes& bytes);

// Titles compare as text, case-sensitively, with canonically equivalent forms equal.
bool sameTitle(const std::string& a, const std::string& b);

// The list under "savedDurations": missing or undecodable data reads as empty.
class SavedDurations {
public:
    static constexpr char kDefaultsKey[] = "savedDurations";
    static constexpr std::size_t kLimit = 20;

    static SavedDurationList read();
    static void write(const SavedDurationList& list);
    // The first entry whose key is the title, or -1.
    static std::ptrdiff_t indexOf(const SavedDurationList& list, const std::string& title);
};

}  // namespace player
