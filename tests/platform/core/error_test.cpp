/*
 * Checks that a POSIX error carries its domain string, errno and the system's text for it, and
 * that typed userInfo lookups give a value only when the key exists and holds the asked type.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/core/error.h"

TEST(Error, PosixErrorsCarryErrnoAndItsText) {
    const auto e = platform::Error::posix(ENOENT);
    EXPECT_EQ(e.domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(e.code, ENOENT);
    EXPECT_EQ(e.description, "No such file or directory");
}

TEST(Error, TypedUserInformation) {
    platform::Error e("NSURLErrorDomain", -999, "cancelled");
    e.userInfo["reason"] = std::int64_t{2};
    e.userInfo["data"] = platform::Bytes{1, 2, 3};
    EXPECT_EQ(e.info<std::int64_t>("reason"), 2);
    EXPECT_EQ(e.info<platform::Bytes>("data"), (platform::Bytes{1, 2, 3}));
    // The key exists but holds an integer, so asking for a string yields nothing.
    EXPECT_FALSE(e.info<std::string>("reason"));
    EXPECT_FALSE(e.info<std::int64_t>("missing"));
}
