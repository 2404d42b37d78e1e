#pragma once
// An HTTP request as the sessions take it: URL, method, headers, time-out and
// cache policy.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/url.h"

namespace platform::net {

enum class CachePolicy { useProtocolCachePolicy = 0, reloadIgnoringLocalCacheData = 1 };

struct URLRequest {
    std::optional<platform::URL> url;
    std::string httpMethod = "GET";
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they were set
    double timeoutInterval = 60.0;                             // seconds
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;

    URLRequest() = default;
    explicit URLRequest(platform::URL u, double timeout = 60.0) : url(std::move(u)), timeoutInterval(timeout) {}

    // Header names compare without regard to case.
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
    void setValue(const std::string& value, const std::string& field);  // replaces
    void addValue(const std::string& value, const std::string& field);  // appends "," value to an existing one

    // "<URL: text>" style text for diagnostics.
    std::string description() const;

    // Requests are equal when URL, method, headers and cache policy are; the
    // time-out does not count.
    bool operator==(const URLRequest& other) const;
};

struct URLRequestHash {
    size_t operator()(const URLRequest& r) const;
};

struct URLResponse {
    std::optional<platform::URL> url;
    std::optional<int> statusCode;  // present for an HTTP response
    std::int64_t expectedContentLength = -1;
    std::string mimeType;
    std::vector<std::pair<std::string, std::string>> headers;

    bool isHTTP() const { return statusCode.has_value(); }
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
};

}  // namespace platform::net
