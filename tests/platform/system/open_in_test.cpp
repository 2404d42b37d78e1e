// Opening a file in another application through the desktop's registry: which applications are
// offered for a file, in which order, and what the chosen one receives on its command line.
#include <gtest/gtest.h>

#include <QUrl>
#include <filesystem>
#include <fstream>

#include "platform/system/open_in.h"
#include "support/desktop_env.h"

namespace fs = std::filesystem;
using platform::system::applicationsForFile;
using platform::system::openFileWithApplication;
using testsupport::DesktopEnvironment;

namespace {

class OpenInTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.clearCalls();
        dir = env.root + "/files-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
    }
    std::string file(const std::string& name, const std::string& sub = "") {
        const fs::path p = fs::path(dir) / sub / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "not really a video";
        return p.string();
    }
    DesktopEnvironment& env = DesktopEnvironment::shared();
    std::string dir;
};

std::vector<std::string> names(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& a : applicationsForFile(path)) out.push_back(a.name);
    return out;
}

}  // namespace

TEST_F(OpenInTest, OffersTheApplicationsOfTheFilesTypeWithTheUsersDefaultFirst) {
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"two take video/mp4, the default from mimeapps.list first", file("clip.mp4"), {"Recorder B", "Recorder A"}},
        {"upper-case extension", file("CLIP.MP4"), {"Recorder B", "Recorder A"}},
        {"another type, another application", file("film.mkv"), {"URI Recorder"}},
        {"nothing takes the type", file("data.bin-unknown"), {}},
        {"a file that is not there", dir + "/gone.mp4", {}},
        {"a folder", dir, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names(c.path), c.expected);
    }
    const auto apps = applicationsForFile(file("clip.mp4"));
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].identifier, "recorder-b.desktop");
}

// The file reaches the application as one argument, whatever its name holds; a name that
// begins with "-" arrives as an absolute path, so it is never taken for an option.
TEST_F(OpenInTest, TheChosenApplicationGetsTheFileAsOneArgument) {
    const std::string awkward[] = {"plain.mp4",           "with space.mp4",    "quote\"s and 'single'.mp4",
                                   "new\nline.mp4",       "-leading-dash.mp4", "$(touch pwned).mp4",
                                   "semi;colon & amp.mp4"};
    size_t expectedCalls = 0;
    for (const auto& name : awkward) {
        SCOPED_TRACE(name);
        const std::string path = file(name, "-sub folder");
        ASSERT_FALSE(openFileWithApplication("recorder-a.desktop", path));
        ASSERT_TRUE(env.waitForCalls(++expectedCalls));
        const auto call = env.calls().back();
        EXPECT_EQ(call, (std::vector<std::string>{"a", path}));
    }
    EXPECT_FALSE(fs::exists(dir + "/-sub folder/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

// A command that takes URIs gets the file as one argument too: GIO hands a local file over as its
// path where it can, else as its file URI.
TEST_F(OpenInTest, AnApplicationThatTakesURIsGetsTheFile) {
    const std::string path = file("a film #1 100%.mkv");
    ASSERT_FALSE(openFileWithApplication("recorder-uri.desktop", path));
    ASSERT_TRUE(env.waitForCalls(1));
    const auto call = env.calls().back();
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(
        call[1].rfind("file:", 0) == 0 ? QUrl(QString::fromStdString(call[1])).toLocalFile().toStdString() : call[1],
        path);
}

TEST_F(OpenInTest, AnUnknownApplicationFails) {
    const auto error = openFileWithApplication("no-such-application.desktop", file("clip.mp4"));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->description.empty());
}
