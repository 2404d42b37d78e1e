/*
 * Builds and reads rational media times. An invalid time has every field zero, and infinities
 * carry timescale 0, with flags saying which infinity it is.
 */
#include "platform/core/media_time.h"

#include <cmath>
#include <limits>

namespace platform {

MediaTime MediaTime::make(std::int64_t value, std::int32_t timescale) {
    if (timescale <= 0) return invalid();
    return {value, timescale, kValid, 0};
}

MediaTime MediaTime::withSeconds(double seconds, std::int32_t preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) return invalid();
    if (std::isinf(seconds)) return {0, 0, kValid | (seconds > 0 ? kPositiveInfinity : kNegativeInfinity), 0};
    // Example: 1.5 seconds at timescale 600 gives 900/600, not rounded; 0.001 seconds gives 0.6,
    // which rounds to 1/600 and sets kHasBeenRounded.
    const double v = std::round(seconds * preferredTimescale);
    MediaTime t = make(static_cast<std::int64_t>(v), preferredTimescale);
    if (v != seconds * preferredTimescale) t.flags |= kHasBeenRounded;
    return t;
}

double MediaTime::seconds() const {
    if (!isValid()) return std::numeric_limits<double>::quiet_NaN();
    // Infinities are tested before isNumeric, because isNumeric refuses them for their zero
    // timescale.
    if (flags & kPositiveInfinity) return std::numeric_limits<double>::infinity();
    if (flags & kNegativeInfinity) return -std::numeric_limits<double>::infinity();
    if (!isNumeric()) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / timescale;
}

}  // namespace platform
