/*
 * Tests UserDefaults, a typed key-value store backed by a JSON file. Values written through one
 * instance read back through a new instance on the same file. Numbers in a hand-written file
 * convert to integers and bools, and removals persist. A synchronized write survives SIGKILL
 * without leaving a temporary file. A damaged file reads as empty and is replaced only by the next
 * write.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/home.h"
#include "platform/store/user_defaults.h"

namespace fs = std::filesystem;
using platform::UserDefaults;

namespace {
std::string settingsPath() { return platform::homeDirectory() + "/settings.json"; }
std::string readAll(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
}  // namespace

TEST(UserDefaults, TypedValuesSurviveANewStoreOnTheSameFile) {
    {
        UserDefaults d(settingsPath());
        // In every setter the value comes before the key.
        d.setObject(std::string("fileSize"), "kSavedSortingOrder");
        d.setBool(true, "kShowAds");
        d.setInteger(2, "defaultPlayerType");
        // A value far outside 32 bits checks that integers keep their full 64-bit width through
        // the file.
        d.setInteger(-(std::int64_t{1} << 60), "big");
        d.setObject(2.5, "ratio");
        d.setData({0, 1, 255, 128}, "blob");
        d.setObject(std::string("مرحبا"), "arabic");
    }
    UserDefaults again(settingsPath());
    EXPECT_EQ(again.stringForKey("kSavedSortingOrder"), "fileSize");
    EXPECT_TRUE(again.boolForKey("kShowAds"));
    EXPECT_EQ(again.integerForKey("defaultPlayerType"), 2);
    EXPECT_EQ(again.integerForKey("big"), -(std::int64_t{1} << 60));
    EXPECT_EQ(std::get<double>(*again.objectForKey("ratio")), 2.5);
    EXPECT_EQ(again.dataForKey("blob"), (platform::Bytes{0, 1, 255, 128}));
    EXPECT_EQ(again.stringForKey("arabic"), "مرحبا");
    EXPECT_FALSE(again.objectForKey("missing"));
    EXPECT_FALSE(again.boolForKey("missing"));
    EXPECT_EQ(again.integerForKey("missing"), 0);
    // A value of another type reads as missing through the typed getters.
    EXPECT_FALSE(again.stringForKey("defaultPlayerType"));
    EXPECT_FALSE(again.dataForKey("arabic"));
}

TEST(UserDefaults, NumbersOfTheFileReadAsIntegersTruncatedAndClamped) {
    {
        std::ofstream(settingsPath())
            << R"({"huge": 1e300, "tiny": -1e300, "above": 9.3e18, "edge": -9223372036854775808,
                                        "fraction": 2.75, "negative": -2.75, "small": 0.25})";
    }
    // Traced from the file above: 1e300 and 9.3e18 exceed INT64_MAX (about 9.22e18) and clamp to
    // it, and -1e300 clamps to INT64_MIN. 2.75 and -2.75 truncate toward zero to 2 and -2. 0.25
    // truncates to 0 and is the only case that reads false.
    struct Case {
        const char* key;
        std::int64_t integer;
        bool boolean;
    } cases[] = {{"huge", INT64_MAX, true}, {"tiny", INT64_MIN, true}, {"above", INT64_MAX, true},
                 {"edge", INT64_MIN, true}, {"fraction", 2, true},     {"negative", -2, true},
                 {"small", 0, false}};
    UserDefaults d(settingsPath());
    for (const auto& c : cases) {
        EXPECT_EQ(d.integerForKey(c.key), c.integer) << c.key;
        EXPECT_EQ(d.boolForKey(c.key), c.boolean) << c.key;
    }
}

TEST(UserDefaults, RemovedKeysStayRemoved) {
    {
        UserDefaults d(settingsPath());
        d.setBool(true, "a");
        d.setBool(true, "b");
        d.removeObjectForKey("a");
    }
    UserDefaults again(settingsPath());
    EXPECT_FALSE(again.objectForKey("a"));
    EXPECT_TRUE(again.boolForKey("b"));
}

TEST(UserDefaults, AWriteSurvivesAProcessKilledRightAfterIt) {
    // The child writes, synchronizes and then kills itself with SIGKILL, so no destructor or exit
    // handler runs and only what synchronize put on disk remains.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults d(settingsPath());
        d.setBool(true, "kShowAds");
        d.synchronize();
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Confirms that the child died by the signal rather than running on through the rest of the
    // test.
    ASSERT_TRUE(WIFSIGNALED(status));
    UserDefaults after(settingsPath());
    EXPECT_TRUE(after.boolForKey("kShowAds"));
    // Nothing half-written is left beside the file.
    for (const auto& e : fs::directory_iterator(platform::homeDirectory()))
        EXPECT_EQ(e.path().filename(), "settings.json");
}

// Three kinds of damage are tried: bytes that are not JSON, valid JSON that is an array instead of
// an object, and an empty file.
TEST(UserDefaults, ADamagedFileReadsAsEmptyAndIsKeptUntilTheNextWrite) {
    const std::string junk = "{\"kShowAds\": tru\x01\xff garbage";
    for (const std::string& content : {junk, std::string("[1,2,3]"), std::string("")}) {
        { std::ofstream(settingsPath(), std::ios::binary) << content; }
        UserDefaults d(settingsPath());
        EXPECT_FALSE(d.objectForKey("kShowAds"));
        EXPECT_EQ(d.stringForKey("x"), std::nullopt);
        // Loading must leave the damaged bytes untouched; the file changes only when setBool
        // writes.
        EXPECT_EQ(readAll(settingsPath()), content);
        d.setBool(true, "kShowAds");
        UserDefaults again(settingsPath());
        EXPECT_TRUE(again.boolForKey("kShowAds"));
    }
}

// standard() is bound to settings.json in the home folder, and synchronize reports success as
// true, after which a fresh store on that path sees the value.
TEST(UserDefaults, StandardStoreLivesInTheHomeFolder) {
    EXPECT_EQ(UserDefaults::standard().filePath(), settingsPath());
    UserDefaults::standard().setInteger(7, "k");
    EXPECT_TRUE(UserDefaults::standard().synchronize());
    EXPECT_EQ(UserDefaults(settingsPath()).integerForKey("k"), 7);
}
