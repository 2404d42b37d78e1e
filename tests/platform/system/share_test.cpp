// Passing a file on through other programs: a new e-mail with the file attached (xdg-email with
// the mail program the MAILER setting names) and the file shown in the file manager (the
// FileManager1 service on a private session bus, or the folder opened when no file manager
// answers).
#include <gtest/gtest.h>

#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "platform/dispatch/dispatch.h"
#include "platform/system/share.h"
#include "support/desktop_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::DesktopEnvironment;

namespace {

// SetUp clears the launches recorded by the shared environment, so calls() holds only this test's,
// and gives each test a folder named after it.
class ShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.clearCalls();
        dir = env.root + "/share-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
    }
    std::string file(const std::string& name) {
        const std::string p = dir + "/" + name;
        std::ofstream(p) << "clip";
        return p;
    }
    DesktopEnvironment& env = DesktopEnvironment::shared();
    std::string dir;
};

// Undoes the percent-encoding of the attach value so it can be compared with the plain path.
std::string decoded(const std::string& text) {
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

}  // namespace

// Recorded calls accumulate over the loop, so each round waits for one more. A call is the program
// name followed by a single mailto URI. substr(15) skips the 15 characters of "mailto:?attach=",
// and the decoded rest must be the full path, even for a name that starts with a dash and contains
// quotes.
TEST_F(ShareTest, TheNewMailCarriesTheFile) {
    const std::string names[] = {"clip.mp4", "-dash 'quoted' \"name\".mp4"};
    size_t calls = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string path = file(name);
        ASSERT_FALSE(platform::system::composeMailWithAttachment(path));
        ASSERT_TRUE(env.waitForCalls(++calls));
        const auto call = env.calls().back();
        ASSERT_EQ(call.size(), 2u);
        EXPECT_EQ(call[0], "mail");
        EXPECT_EQ(call[1].rfind("mailto:?attach=", 0), 0u) << call[1];
        EXPECT_EQ(decoded(call[1].substr(15)), path);
    }
}

// The error comes back at once. The main loop then runs for 300 ms with a false predicate, which
// gives any stray launch time to be recorded; none may be.
TEST_F(ShareTest, AMissingFileStartsNoMail) {
    const auto error = platform::system::composeMailWithAttachment(dir + "/gone.mp4");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ENOENT);
    platform::dispatch::runMainUntil([] { return false; }, 300ms);
    EXPECT_TRUE(env.calls().empty());
}

// The path's space and "#" must be encoded in the URI the fake receives, since an unencoded "#"
// would start a fragment and cut the path short.
TEST_F(ShareTest, TheFileManagerIsAskedToShowTheFile) {
    if (env.busAddress.empty()) GTEST_SKIP() << "dbus-daemon is not available";
    testsupport::FakeFileManager fake;
    ASSERT_TRUE(fake.isRegistered());

    const std::string path = file("a film #2.mp4");
    // The outer optional shows that the completion ran; the inner one holds its error, if any.
    std::optional<std::optional<platform::Error>> result;
    platform::system::showItemInFileManager(path, [&](std::optional<platform::Error> e) { result = e; });
    ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return result.has_value(); }, 10s));
    EXPECT_FALSE(*result);
    ASSERT_EQ(fake.shown.size(), 1);
    ASSERT_EQ(fake.shown.front().size(), 1);
    EXPECT_EQ(QUrl(fake.shown.front().front()).toLocalFile().toStdString(), path);
}

// With no fake registered on the bus, no file manager answers. The containing folder is then
// opened with xdg-open, and the completion still reports success.
TEST_F(ShareTest, WithoutAFileManagerTheFolderOpens) {
    if (env.busAddress.empty()) GTEST_SKIP() << "dbus-daemon is not available";
    const std::string path = file("clip.mp4");
    std::optional<std::optional<platform::Error>> result;
    platform::system::showItemInFileManager(path, [&](std::optional<platform::Error> e) { result = e; });
    ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return result.has_value(); }, 10s));
    EXPECT_FALSE(*result);
    ASSERT_TRUE(env.waitForCalls(1));
    const auto call = env.calls().back();
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0], "xdg-open");
    EXPECT_EQ(QUrl(QString::fromStdString(call[1])).toLocalFile().toStdString(), dir);
}

#include "share_test.moc"
