/*
 * Builds the settings map by merging the shipped default JSON and then the override file, key by
 * key; a later value replaces the whole list of its key.
 */
#include "platform/store/app_config.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/core/home.h"
#include "platform/core/path.h"
#include "platform/store/default_config.h"

namespace platform {
namespace {

// Only a top-level object counts, and a parse error ignores the whole text. A string becomes a
// one-item list, an array keeps just its string items, and other values leave the earlier entry
// alone; so {"k":[1,"a"]} stores ["a"], and {"k":[]} empties a default.
void merge(std::map<std::string, std::vector<std::string>>& into, const QByteArray& json) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        std::vector<std::string> vals;
        if (it.value().isArray()) {
            for (const QJsonValue& v : it.value().toArray())
                if (v.isString()) vals.push_back(v.toString().toStdString());
        } else if (it.value().isString()) {
            vals.push_back(it.value().toString().toStdString());
        } else {
            continue;
        }
        into[it.key().toStdString()] = std::move(vals);
    }
}

}  // namespace

const AppConfig& AppConfig::shared() {
    // Read once, on first use; later changes to config.json are not seen by this instance.
    static const AppConfig config(path::appendingPathComponent(homeDirectory(), "config.json"));
    return config;
}

AppConfig::AppConfig(const std::string& overridePath) {
    merge(values_, QByteArray(kDefaultConfigJson));
    QFile f(QString::fromStdString(overridePath));
    // A missing or unreadable override leaves the defaults as they are.
    if (f.open(QIODevice::ReadOnly)) merge(values_, f.readAll());
}

std::string AppConfig::value(const std::string& key) const {
    auto it = values_.find(key);
    // Returns the first item of a list, and "" both for an unknown key and for an empty list.
    if (it == values_.end() || it->second.empty()) return "";
    return it->second.front();
}

std::vector<std::string> AppConfig::list(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace platform
