#pragma once
// A rational media time: value / timescale seconds, with flags and an epoch,
// as the players keep their positions.
#include <cstdint>

namespace platform {

struct MediaTime {
    enum Flags : std::uint32_t {
        kValid = 1,
        kHasBeenRounded = 2,
        kPositiveInfinity = 4,
        kNegativeInfinity = 8,
        kIndefinite = 16,
    };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    static MediaTime make(std::int64_t value, std::int32_t timescale);
    // Seconds rounded to the nearest step of the timescale.
    static MediaTime withSeconds(double seconds, std::int32_t preferredTimescale);
    static MediaTime invalid() { return {}; }
    static MediaTime indefinite() { return {0, 0, kValid | kIndefinite, 0}; }
    static MediaTime zero() { return make(0, 1); }

    bool isValid() const { return (flags & kValid) != 0; }
    bool isIndefinite() const { return isValid() && (flags & kIndefinite); }
    bool isNumeric() const {
        return isValid() && !(flags & (kIndefinite | kPositiveInfinity | kNegativeInfinity)) && timescale > 0;
    }
    // value / timescale; NaN when the time is not numeric.
    double seconds() const;

    bool operator==(const MediaTime&) const = default;
};

}  // namespace platform
