/*
 * Keeps a key-value store of strings, booleans, integers, doubles and bytes in a JSON file. The
 * file is loaded lazily on first access and rewritten whole on each change, all under one mutex.
 * Bytes are stored as an object holding base64 text under kDataTag, and whole numbers read back as
 * integers. The typed getters convert what they can and otherwise fall back to nullopt or 0.
 */
#include "platform/store/user_defaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <filesystem>
#include <limits>

#include "platform/core/home.h"
#include "platform/core/path.h"
#include "platform/store/atomic_file.h"

namespace platform {
namespace {

// Marks an object that stands for bytes; fromJson turns only an object with this single string
// member back into bytes.
constexpr char kDataTag[] = "$data";

QJsonValue toJson(const UserDefaults::Value& v) {
    return std::visit(
        [](const auto& x) -> QJsonValue {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return QString::fromStdString(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                return x;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return static_cast<qint64>(x);
            } else if constexpr (std::is_same_v<T, double>) {
                return x;
            } else {
                // Base64 keeps arbitrary bytes inside a JSON string.
                QByteArray raw(reinterpret_cast<const char*>(x.data()), static_cast<qsizetype>(x.size()));
                return QJsonObject{{kDataTag, QString::fromLatin1(raw.toBase64())}};
            }
        },
        v);
}

std::optional<UserDefaults::Value> fromJson(const QJsonValue& j) {
    switch (j.type()) {
        case QJsonValue::String:
            return j.toString().toStdString();
        case QJsonValue::Bool:
            return j.toBool();
        case QJsonValue::Double: {
            // Whole numbers come back as integers, others as doubles.
            const double d = j.toDouble();
            const qint64 i = j.toInteger();
            // The integer reading is taken when it equals the double: 3.0 gives 3, while 2.5 stays
            // a double.
            if (static_cast<double>(i) == d) return static_cast<std::int64_t>(i);
            return d;
        }
        case QJsonValue::Object: {
            const QJsonObject o = j.toObject();
            if (o.size() == 1 && o.contains(kDataTag) && o[kDataTag].isString()) {
                const QByteArray raw = QByteArray::fromBase64(o[kDataTag].toString().toLatin1());
                return Bytes(raw.begin(), raw.end());
            }
            // Any other object, like null and arrays below, yields nothing, and loadLocked then
            // skips that key.
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(path::appendingPathComponent(homeDirectory(), "settings.json"));
    return defaults;
}

UserDefaults::UserDefaults(std::string filePath) : path_(std::move(filePath)) {}

void UserDefaults::loadLocked() {
    if (loaded_) return;
    // Set before reading, so a missing or damaged file is not read again. The store then starts
    // empty, and the next write replaces the file with only the values set since.
    loaded_ = true;
    QFile f(QString::fromStdString(path_));
    if (!f.open(QIODevice::ReadOnly)) return;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return;  // damaged: reads as empty
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (auto v = fromJson(it.value())) values_[it.key().toStdString()] = *v;
    }
}

bool UserDefaults::writeLocked(bool durable) {
    QJsonObject root;
    for (const auto& [k, v] : values_) root.insert(QString::fromStdString(k), toJson(v));
    // The whole map is written each time, not just the changed key.
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    return writeFileAtomically(path_, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), durable);
}

std::optional<UserDefaults::Value> UserDefaults::objectForKey(const std::string& key) {
    std::lock_guard lock(m_);
    loadLocked();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // Returns a copy taken under the lock, so the getters below work without holding it.
    return it->second;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    // No conversion happens here: a stored number gives nullopt.
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    return std::nullopt;
}

// Goes through integerForKey, so true, a nonzero number or a string such as "12" reads as true,
// while 0.5 truncates to 0 and reads as false.
bool UserDefaults::boolForKey(const std::string& key) { return integerForKey(key) != 0; }

std::int64_t UserDefaults::integerForKey(const std::string& key) {
    auto v = objectForKey(key);
    if (!v) return 0;
    if (auto* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
    if (auto* i = std::get_if<std::int64_t>(&*v)) return *i;
    if (auto* d = std::get_if<double>(&*v)) {
        // A number of the file that no 64-bit integer holds is clamped, not converted: the
        // conversion of such a double is undefined.
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        if (!std::isfinite(*d)) return 0;
        // 2^63 itself is one past the largest int64 and so clamps, while -2^63 is exact and
        // converts; 1e19 gives the maximum.
        if (*d >= kLimit) return std::numeric_limits<std::int64_t>::max();
        if (*d < -kLimit) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*d);
    }
    if (auto* s = std::get_if<std::string>(&*v)) {
        try {
            // std::stoll reads a leading number and ignores the rest, so "12abc" gives 12. Text
            // with no number, or beyond the int64 range, throws and gives 0, so
            // "99999999999999999999" is 0, not clamped.
            return std::stoll(*s);
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

std::optional<Bytes> UserDefaults::dataForKey(const std::string& key) {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (auto* b = std::get_if<Bytes>(&*v)) return *b;
    return std::nullopt;
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
    std::lock_guard lock(m_);
    loadLocked();
    values_[key] = value;
    // Writes without fsync and ignores failure; synchronize is the call that forces the data to
    // disk and reports the outcome.
    writeLocked(false);
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(m_);
    loadLocked();
    // Nothing is written when the key was absent.
    if (values_.erase(key)) writeLocked(false);
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(m_);
    loadLocked();
    // Rewrites the file even when nothing changed, this time durably.
    return writeLocked(true);
}

}  // namespace platform
