#pragma once
// Texts for byte counts and dates, as the file lists show them.
#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// A file-size text in decimal units: "Zero KB", "1 byte", "532 bytes",
// "12 KB", "1.5 MB", "2.35 GB". KB has no decimals, MB one, GB and above two;
// trailing zero decimals are dropped.
std::string byteCountString(std::int64_t bytes);

enum class DateStyle { none, shortStyle, medium, longStyle };

// A date and/or time in the user's locale.
std::string dateString(std::chrono::system_clock::time_point when, DateStyle date, DateStyle time);

}  // namespace platform
