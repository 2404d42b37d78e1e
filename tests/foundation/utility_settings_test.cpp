#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/constants.h"
#include "foundation/utility.h"
#include "platform/store/user_defaults.h"

namespace {

using platform::UserDefaults;

TEST(UtilitySettings, AnEmptyStoreReadsAsTheDefaults) {
    EXPECT_EQ(Utility::getSavedSortingOrder(), kSortKeyFileName);
    EXPECT_EQ(Utility::getSavedDownloadPreferenceType(), kDownloadPreferenceAll);
    EXPECT_FALSE(Utility::getSavedShouldShowAd());
    EXPECT_EQ(Utility::getSavedPlayerType(), 1);
}

TEST(UtilitySettings, PlayerTypeIsTwoOnlyWhenTwoIsStored) {
    struct Case {
        UserDefaults::Value stored;
        std::int64_t read;
    } cases[] = {{std::int64_t{0}, 1},
                 {std::int64_t{3}, 1},
                 {std::int64_t{-1}, 1},
                 {std::string("2"), 1},
                 {2.5, 1},
                 {true, 1},
                 {std::int64_t{1}, 1},
                 {std::int64_t{2}, 2},
                 {2.0, 2}};
    for (const auto& c : cases) {
        UserDefaults::standard().setObject(c.stored, "defaultPlayerType");
        EXPECT_EQ(Utility::getSavedPlayerType(), c.read) << c.stored.index();
    }
    // The setter stores what it is given; the getter reads anything but 2 as 1.
    Utility::saveDefaultPlayerTypeWithPlayerType(7);
    EXPECT_EQ(UserDefaults::standard().integerForKey("defaultPlayerType"), 7);
    EXPECT_EQ(Utility::getSavedPlayerType(), 1);
    Utility::saveDefaultPlayerTypeWithPlayerType(2);
    EXPECT_EQ(Utility::getSavedPlayerType(), 2);
}

TEST(UtilitySettings, TextsAreReadBackAsStoredWithoutChecks) {
    for (const std::string key : {"fileSize", "fileType", "no such key", ""}) {
        Utility::saveSortingOrder(key);
        EXPECT_EQ(Utility::getSavedSortingOrder(), key);
    }
    for (const std::string method : {kDownloadPreferenceOneByOne, "sometimes", kDownloadPreferenceAll}) {
        Utility::saveDownloadPreferenceType(method);
        EXPECT_EQ(Utility::getSavedDownloadPreferenceType(), method);
    }
    // Something that is not a text at all reads as the default instead of a wrong type.
    UserDefaults::standard().setBool(true, "kSavedSortingOrder");
    EXPECT_EQ(Utility::getSavedSortingOrder(), kSortKeyFileName);
    Utility::saveShouldShowAd(true);
    EXPECT_TRUE(Utility::getSavedShouldShowAd());
    Utility::saveShouldShowAd(false);
    EXPECT_FALSE(Utility::getSavedShouldShowAd());
}

// The interstitial flag is on the disk as soon as the setter returns: a process killed right
// after the write leaves it for the next one.
TEST(UtilitySettings, TheInterstitialFlagSurvivesAProcessKilledRightAfterTheWrite) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Utility::saveShouldShowAd(true);
        ::kill(::getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // A store of our own reads the file afresh, as the next launch would.
    UserDefaults nextLaunch(UserDefaults::standard().filePath());
    EXPECT_TRUE(nextLaunch.boolForKey("kShowAds"));
}

}  // namespace
