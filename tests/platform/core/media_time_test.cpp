/*
 * Checks MediaTime: seconds as value over timescale, NaN for invalid and indefinite times, a zero
 * timescale making a time invalid, and seconds converted to the nearest tick with the rounded flag
 * set.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/media_time.h"

using platform::MediaTime;

TEST(MediaTime, SecondsOfNumericAndSpecialTimes) {
    EXPECT_DOUBLE_EQ(MediaTime::make(3000, 600).seconds(), 5.0);
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
    EXPECT_TRUE(MediaTime::indefinite().isIndefinite());
    EXPECT_FALSE(MediaTime::indefinite().isNumeric());
    EXPECT_FALSE(MediaTime::make(1, 0).isValid());
}

TEST(MediaTime, FromSecondsRoundsToTheTimescale) {
    // 12.3456 × 600 = 7407.36, which rounds to 7407 and marks the result as rounded.
    const MediaTime t = MediaTime::withSeconds(12.3456, 600);
    EXPECT_EQ(t.value, 7407);
    EXPECT_EQ(t.timescale, 600);
    EXPECT_TRUE(t.flags & MediaTime::kHasBeenRounded);
    // 2.5 × 2 = 5 exactly.
    EXPECT_EQ(MediaTime::withSeconds(2.5, 2).value, 5);
    EXPECT_FALSE(MediaTime::withSeconds(NAN, 600).isValid());
}
