/*
 * Turns byte counts and clock times into display texts. Byte counts are scaled by powers of a
 * thousand and trimmed by trimmedDecimal; dates go through Qt's system locale.
 */
#include "platform/core/format.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

std::string trimmedDecimal(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

}  // namespace

std::string byteCountString(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    // The sign is kept apart so that the unit is chosen on the magnitude; -1 gives "-1 byte".
    const std::string sign = bytes < 0 ? "-" : "";
    const double b = std::fabs(static_cast<double>(bytes));
    if (b == 1) return sign + "1 byte";
    if (b < 1000) return sign + std::to_string(static_cast<long long>(b)) + " bytes";
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    static const Unit units[] = {{"KB", 1e3, 0},  {"MB", 1e6, 1},  {"GB", 1e9, 2},
                                 {"TB", 1e12, 2}, {"PB", 1e15, 2}, {"EB", 1e18, 2}};
    const size_t n = sizeof units / sizeof units[0];
    for (size_t i = 0; i < n; ++i) {
        const double v = b / units[i].size;
        const double scale = std::pow(10.0, units[i].decimals);
        // Rounds to the unit's decimals before the unit is chosen. For 999,950 bytes the KB pass
        // rounds to 1000, so the MB pass runs: 0.99995 rounds to 1.0, giving "1 MB".
        const double rounded = std::round(v * scale) / scale;
        // Rounding up to a thousand moves the text to the next unit ("1 MB", not "1000 KB").
        if (rounded >= 1000 && i + 1 < n) continue;
        return sign + trimmedDecimal(rounded, units[i].decimals) + " " + units[i].name;
    }
    return sign + trimmedDecimal(b / 1e18, 2) + " EB";
}

std::string dateString(std::chrono::system_clock::time_point when, DateStyle date, DateStyle time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms);
    const QLocale locale = QLocale::system();
    auto fmt = [](DateStyle s) {
        return s == DateStyle::longStyle ? QLocale::LongFormat
                                         : (s == DateStyle::shortStyle ? QLocale::ShortFormat : QLocale::ShortFormat);
    };
    QString out;
    if (date != DateStyle::none) {
        if (date == DateStyle::medium) {
            // The medium style uses a fixed pattern of day, short month name and year, spelled in
            // the locale's language.
            out = locale.toString(dt.date(), QStringLiteral("d MMM yyyy"));
        } else {
            out = locale.toString(dt.date(), fmt(date));
        }
    }
    if (time != DateStyle::none) {
        // Date and time are joined by a comma only when both are present.
        if (!out.isEmpty()) out += QStringLiteral(", ");
        out += locale.toString(dt.time(), fmt(time));
    }
    return out.toStdString();
}

}  // namespace platform
