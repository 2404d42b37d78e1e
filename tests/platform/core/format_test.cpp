/*
 * Checks that byte counts become decimal unit texts with rounding, and that a medium date text
 * without a time still shows the year and the day.
 */
#include <gtest/gtest.h>

#include "platform/core/format.h"

TEST(Format, ByteCountTexts) {
    // Units step by 1000, not 1024. KB rounds to whole units, so 1499 gives 1 and 1500 gives 2. MB
    // keeps one decimal and GB two, and trailing zero decimals are dropped. 999500 rounds past 999
    // KB into 1 MB, and zero has its own wording.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},       {1, "1 byte"},           {999, "999 bytes"},      {1000, "1 KB"},
        {1499, "1 KB"},       {1500, "2 KB"},          {999499, "999 KB"},      {999500, "1 MB"},
        {1500000, "1.5 MB"},  {1000000, "1 MB"},       {123456789, "123.5 MB"}, {1234567890, "1.23 GB"},
        {1000000000, "1 GB"}, {5000000000000, "5 TB"}, {-1500, "-2 KB"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(platform::byteCountString(bytes), text);
    }
}

TEST(Format, DateTextsCarryTheDate) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    // tm_mon counts from zero. timegm reads the fields as UTC, and noon keeps the calendar day for
    // offsets up to eleven hours either way.
    tm.tm_mon = 1;
    tm.tm_mday = 29;
    tm.tm_hour = 12;
    const auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
    const std::string text = platform::dateString(when, platform::DateStyle::medium, platform::DateStyle::none);
    EXPECT_NE(text.find("2024"), std::string::npos) << text;
    EXPECT_NE(text.find("29"), std::string::npos) << text;
}
