/*
 * Implements header lookup and editing on requests and responses, with names matched regardless of
 * case, plus the text, equality and hash used to compare requests.
 */
#include "platform/net/url_request.h"

#include <strings.h>

#include <functional>

namespace platform::net {
namespace {

// A linear scan that returns the first match, so with both "Accept" and "accept" present only the
// earlier one is seen.
std::optional<std::string> findHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                                      const std::string& field) {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), field.c_str()) == 0) return v;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& field) const {
    return findHeader(headers, field);
}

void URLRequest::setValue(const std::string& value, const std::string& field) {
    // Replaces the value of the first entry whose name matches in any case, keeping that entry's
    // spelling and place; a new name goes to the end.
    for (auto& [k, v] : headers) {
        if (strcasecmp(k.c_str(), field.c_str()) == 0) {
            v = value;
            return;
        }
    }
    headers.emplace_back(field, value);
}

void URLRequest::addValue(const std::string& value, const std::string& field) {
    for (auto& [k, v] : headers) {
        if (strcasecmp(k.c_str(), field.c_str()) == 0) {
            // Joins with a bare comma: "gzip" and then "br" gives "gzip,br".
            v += "," + value;
            return;
        }
    }
    headers.emplace_back(field, value);
}

std::string URLRequest::description() const {
    return "<URLRequest: " + (url ? url->absoluteString() : std::string("(null)")) + ">";
}

bool URLRequest::operator==(const URLRequest& o) const {
    const std::string a = url ? url->absoluteString() : "", b = o.url ? o.url->absoluteString() : "";
    // Comparing has_value as well keeps a missing URL apart from a URL whose text is empty, since
    // both yield "" above.
    return a == b && url.has_value() == o.url.has_value() && httpMethod == o.httpMethod && headers == o.headers &&
           cachePolicy == o.cachePolicy;
}

size_t URLRequestHash::operator()(const URLRequest& r) const {
    // Mixes the URL, the method and every header in order. The cache policy is left out, which
    // still gives equal requests equal hashes.
    size_t h = std::hash<std::string>()(r.url ? r.url->absoluteString() : "");
    h = h * 31 + std::hash<std::string>()(r.httpMethod);
    for (const auto& [k, v] : r.headers) h = h * 31 + std::hash<std::string>()(k + ":" + v);
    return h;
}

std::optional<std::string> URLResponse::valueForHTTPHeaderField(const std::string& field) const {
    return findHeader(headers, field);
}

}  // namespace platform::net
