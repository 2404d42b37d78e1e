#pragma once
// A failure as a value: domain, numeric code, readable description and
// optional user information (resume data, reasons, ...).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

using Bytes = std::vector<std::uint8_t>;
using UserInfoValue = std::variant<std::string, std::int64_t, Bytes>;

inline constexpr char kPOSIXErrorDomain[] = "NSPOSIXErrorDomain";
inline constexpr char kURLErrorDomain[] = "NSURLErrorDomain";

struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    std::map<std::string, UserInfoValue> userInfo;

    Error() = default;
    Error(std::string d, std::int64_t c, std::string desc)
        : domain(std::move(d)), code(c), description(std::move(desc)) {}

    // An error of the POSIX domain for an errno value, described by strerror.
    static Error posix(int errnum);

    // Typed access to one user-information entry; nullopt when missing or of another type.
    template <typename T>
    std::optional<T> info(const std::string& key) const {
        auto it = userInfo.find(key);
        if (it == userInfo.end()) return std::nullopt;
        if (auto* v = std::get_if<T>(&it->second)) return *v;
        return std::nullopt;
    }
};

}  // namespace platform
