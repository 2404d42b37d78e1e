/*
 * Checks that the extended attribute helpers store names in the user namespace, report a value's
 * length and copy values with inner zero bytes. Failures return -1 and set errno.
 */
#include "platform/fs/ext_attr.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace platform::fs;

TEST(ExtendedAttributes, LiveInTheUserNamespace) {
    const std::string path = std::string(std::getenv("PELLAMO_HOME")) + "/attr.txt";
    std::ofstream(path) << "x";
    const char value[] = {'a', '\0', 'b'};
    ASSERT_EQ(setExtendedAttribute(path, "probe", value, sizeof value), 0);

    char raw[8] = {};
    // Reading the raw user.probe name shows the helper added the user. prefix. The inner zero byte
    // survives, so the length is 3.
    ASSERT_EQ(::getxattr(path.c_str(), "user.probe", raw, sizeof raw), 3);
    EXPECT_EQ(std::string(raw, 3), std::string(value, 3));
    // A null buffer with size zero asks only for the value's length.
    EXPECT_EQ(getExtendedAttribute(path, "probe", nullptr, 0), 3);
    char small[2];
    // A buffer shorter than the value fails with ERANGE rather than truncating it.
    EXPECT_EQ(getExtendedAttribute(path, "probe", small, sizeof small), -1);
    EXPECT_EQ(errno, ERANGE);

    ASSERT_EQ(removeExtendedAttribute(path, "probe"), 0);
    EXPECT_EQ(getExtendedAttribute(path, "probe", nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(removeExtendedAttribute(path, "probe"), -1);
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(setExtendedAttribute(path + ".missing", "probe", value, 1), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
