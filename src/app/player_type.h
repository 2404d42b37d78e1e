#pragma once
// Which player opens media: the in-app player screen or the system-player subclass. Stored in the
// settings as its raw value.

#include <cstdint>
#include <optional>

enum class PlayerType : std::int64_t {
    inAppPlayer = 1,   // OrvoPlayerViewController, the default
    systemPlayer = 2,  // LandscapePlayer
};

// The player type of a raw value; nothing for any value but 1 and 2.
constexpr std::optional<PlayerType> playerTypeWithRawValue(std::int64_t rawValue) {
    switch (rawValue) {
        case 1:
            return PlayerType::inAppPlayer;
        case 2:
            return PlayerType::systemPlayer;
        default:
            return std::nullopt;
    }
}

constexpr std::int64_t rawValue(PlayerType type) { return static_cast<std::int64_t>(type); }
