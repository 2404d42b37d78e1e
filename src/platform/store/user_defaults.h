#pragma once
// The user's settings: typed values under text keys, kept in
// $PELLAMO_HOME/settings.json. Every write replaces the file atomically (a
// crash leaves the old or the new file, never a broken one); synchronize()
// also forces it to the disk. A damaged file reads as empty and stays as it
// is until the next write.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/error.h"

namespace platform {

class UserDefaults {
public:
    using Value = std::variant<std::string, bool, std::int64_t, double, Bytes>;

    static UserDefaults& standard();
    explicit UserDefaults(std::string filePath);

    std::optional<Value> objectForKey(const std::string& key);
    std::optional<std::string> stringForKey(const std::string& key);
    bool boolForKey(const std::string& key);             // false when missing or not a number/boolean
    std::int64_t integerForKey(const std::string& key);  // 0 when missing or not a number/boolean
    std::optional<Bytes> dataForKey(const std::string& key);

    void setObject(const Value& value, const std::string& key);
    void setBool(bool value, const std::string& key) { setObject(value, key); }
    void setInteger(std::int64_t value, const std::string& key) { setObject(value, key); }
    void setData(const Bytes& value, const std::string& key) { setObject(value, key); }
    void removeObjectForKey(const std::string& key);

    // Forces the store to the disk; false when the file could not be written.
    bool synchronize();
    const std::string& filePath() const { return path_; }

private:
    void loadLocked();
    bool writeLocked(bool durable);

    std::string path_;
    std::mutex m_;
    bool loaded_ = false;
    std::map<std::string, Value> values_;
};

}  // namespace platform
