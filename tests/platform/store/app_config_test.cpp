/*
 * Checks that AppConfig serves its shipped values before any override is written, that a JSON
 * override in the home folder replaces only the keys it names while the others keep their
 * defaults, that unknown keys read as empty, and that an override which is not JSON is ignored.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/home.h"
#include "platform/store/app_config.h"

TEST(AppConfig, ShippedDefaultsAndOverrides) {
    const std::string override = platform::homeDirectory() + "/config.json";
    {
        platform::AppConfig defaults(override);
        EXPECT_FALSE(defaults.fileHost().empty());
        EXPECT_NE(defaults.userAgent().find("Chrome/53.0.2785.116"), std::string::npos);
        EXPECT_EQ(defaults.list("adTestDevices").size(), 2u);
    }
    std::ofstream(override) << R"({"fileHost": "files.local", "adTestDevices": ["one"], "bogus": 5})";
    platform::AppConfig config(override);
    EXPECT_EQ(config.fileHost(), "files.local");
    EXPECT_EQ(config.list("adTestDevices"), std::vector<std::string>{"one"});
    EXPECT_FALSE(config.streamingHost().empty());
    EXPECT_EQ(config.value("bogus"), "");

    std::ofstream(override) << "not json";
    EXPECT_FALSE(platform::AppConfig(override).fileHost().empty());
}
