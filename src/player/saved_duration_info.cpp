/*
 * Converts between SavedDurationInfo lists and a JSON archive kept under "savedDurations". Each
 * record writes its fields into a Coder, whose text and media-time values become JSON. Reading
 * reverses this and fails as a whole on any bad entry; SavedDurations::read turns that failure
 * into an empty list. sameTitle and indexOf match titles for the save, clear and resume rules.
 */
#include "player/saved_duration_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <limits>

#include "platform/store/user_defaults.h"

namespace player {
namespace {

// The archive: {"$archiver": kArchiver, "$version": 1, "$root": [entry, ...]} where an
// entry is {"$class": "Pellamo.SavedDurationInfo", <coded values>} and a media time is
// {"$class": "NSValue", "value", "timescale", "flags", "epoch"}. The 64-bit fields are
// written as decimal text so that every value comes back exactly.
constexpr char kArchiver[] = "PellamoKeyedArchiver";
constexpr int kVersion = 1;
constexpr char kTimeClass[] = "NSValue";

// Text becomes a JSON string, and a media time becomes an object tagged with kTimeClass.
QJsonValue encodeObject(const Coder::Object& object) {
    if (auto* text = std::get_if<std::string>(&object)) return QString::fromStdString(*text);
    const auto& t = std::get<platform::MediaTime>(object);
    QJsonObject o;
    o["$class"] = kTimeClass;
    o["value"] = QString::number(t.value);
    o["timescale"] = QString::number(t.timescale);
    o["flags"] = QString::number(t.flags);
    o["epoch"] = QString::number(t.epoch);
    return o;
}

// A whole number written as decimal text, within [lo, hi].
std::optional<qlonglong> integer(const QJsonObject& o, const char* name, qlonglong lo, qlonglong hi) {
    const QJsonValue v = o.value(name);
    // A JSON number is refused; only text is accepted, so a 64-bit value never passes through a
    // double.
    if (!v.isString()) return std::nullopt;
    bool ok = false;
    const qlonglong n = v.toString().toLongLong(&ok);
    // Text that does not parse or lies outside [lo, hi] fails, for example a timescale of
    // "3000000000", which is above the int32 maximum.
    if (!ok || n < lo || n > hi) return std::nullopt;
    return n;
}

std::optional<Coder::Object> decodeObject(const QJsonValue& v) {
    // Any JSON string decodes as text, whatever key it sits under; initWithCoder then checks the
    // type.
    if (v.isString()) return v.toString().toStdString();
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    if (o.value("$class").toString() != kTimeClass) return std::nullopt;
    using L = std::numeric_limits<qlonglong>;
    using I32 = std::numeric_limits<std::int32_t>;
    auto value = integer(o, "value", L::min(), L::max());
    auto timescale = integer(o, "timescale", I32::min(), I32::max());
    auto flags = integer(o, "flags", 0, std::numeric_limits<std::uint32_t>::max());
    auto epoch = integer(o, "epoch", L::min(), L::max());
    // One missing or out-of-range field rejects the whole time.
    if (!value || !timescale || !flags || !epoch) return std::nullopt;
    return platform::MediaTime{*value, static_cast<std::int32_t>(*timescale), static_cast<std::uint32_t>(*flags),
                               *epoch};
}

}  // namespace

void SavedDurationInfo::encodeWithCoder(Coder& coder) const {
    coder.encodeObject(key_, "key");
    coder.encodeObject(value_, "value");
}

std::shared_ptr<SavedDurationInfo> SavedDurationInfo::initWithCoder(const Coder& coder) {
    const Coder::Object* key = coder.decodeObjectForKey("key");
    const Coder::Object* value = coder.decodeObjectForKey("value");
    // A missing key or a value of the wrong type yields null, which unarchiveSavedDurations treats
    // as a failure of the whole list.
    if (!key || !value) return nullptr;
    auto* text = std::get_if<std::string>(key);
    auto* time = std::get_if<platform::MediaTime>(value);
    if (!text || !time) return nullptr;
    return std::make_shared<SavedDurationInfo>(*text, *time);
}

platform::Bytes archiveSavedDurations(const SavedDurationList& list) {
    QJsonArray root;
    for (const auto& info : list) {
        Coder coder;
        info->encodeWithCoder(coder);
        QJsonObject entry;
        entry["$class"] = SavedDurationInfo::kClassName;
        // The Coder's map is ordered, so the keys are emitted sorted.
        for (const auto& [key, object] : coder.values()) entry[QString::fromStdString(key)] = encodeObject(object);
        root.append(entry);
    }
    QJsonObject archive;
    archive["$archiver"] = kArchiver;
    archive["$version"] = kVersion;
    archive["$root"] = root;
    const QByteArray bytes = QJsonDocument(archive).toJson(QJsonDocument::Compact);
    return platform::Bytes(bytes.begin(), bytes.end());
}

std::optional<SavedDurationList> unarchiveSavedDurations(const platform::Bytes& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject archive = doc.object();
    // toInt(-1) maps a missing or non-numeric version to -1, which never equals kVersion.
    if (archive.value("$archiver").toString() != kArchiver || archive.value("$version").toInt(-1) != kVersion ||
        !archive.value("$root").isArray())
        return std::nullopt;
    SavedDurationList list;
    for (const QJsonValue& v : archive.value("$root").toArray()) {
        // A single malformed entry fails the whole archive rather than being skipped.
        if (!v.isObject()) return std::nullopt;
        const QJsonObject entry = v.toObject();
        if (entry.value("$class").toString() != SavedDurationInfo::kClassName) return std::nullopt;
        Coder coder;
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            // Keys starting with '$', such as "$class", are archive markup, not coded values.
            if (it.key().startsWith('$')) continue;
            auto object = decodeObject(it.value());
            if (!object) return std::nullopt;
            coder.encodeObject(*object, it.key().toStdString());
        }
        auto info = SavedDurationInfo::initWithCoder(coder);
        if (!info) return std::nullopt;
        list.push_back(std::move(info));
    }
    return list;
}

bool sameTitle(const std::string& a, const std::string& b) {
    // Identical bytes match without the cost of normalising. Otherwise both titles are converted
    // to NFC, so a precomposed accented letter equals the base letter followed by a combining
    // accent.
    if (a == b) return true;
    return QString::fromStdString(a).normalized(QString::NormalizationForm_C) ==
           QString::fromStdString(b).normalized(QString::NormalizationForm_C);
}

SavedDurationList SavedDurations::read() {
    auto data = platform::UserDefaults::standard().dataForKey(kDefaultsKey);
    if (!data) return {};
    // Undecodable data reads as an empty list, so the next write replaces it with only the entries
    // saved from then on.
    return unarchiveSavedDurations(*data).value_or(SavedDurationList{});
}

void SavedDurations::write(const SavedDurationList& list) {
    platform::UserDefaults::standard().setData(archiveSavedDurations(list), kDefaultsKey);
}

std::ptrdiff_t SavedDurations::indexOf(const SavedDurationList& list, const std::string& title) {
    // The scan stops at the first match, so when two entries have equal titles, only the earlier
    // one is ever found.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (sameTitle(list[i]->key(), title)) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

}  // namespace player
