#pragma once
// The application's configuration: values that are settings rather than code
// (the file host, the streaming host, the User-Agent text, the advertising
// identifiers). Defaults ship with the application; a config.json in the home
// folder overrides any of them.
#include <map>
#include <string>
#include <vector>

namespace platform {

class AppConfig {
public:
    static const AppConfig& shared();
    // Built from the shipped defaults and the override file at `overridePath`.
    explicit AppConfig(const std::string& overridePath);

    std::string value(const std::string& key) const;  // "" when unknown
    std::vector<std::string> list(const std::string& key) const;

    std::string fileHost() const { return value("fileHost"); }
    std::string streamingHost() const { return value("streamingHost"); }
    std::string userAgent() const { return value("userAgent"); }

private:
    std::map<std::string, std::vector<std::string>> values_;
};

}  // namespace platform
