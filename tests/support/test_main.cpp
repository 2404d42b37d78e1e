// Test entry point. Every test starts with an empty home folder (PELLAMO_HOME)
// and settings read afresh from it, and what it sets in the environment is
// undone after it, whether the process runs one test or many
// (ctest starts one process per test; a binary run by hand, with --gtest_repeat
// or --gtest_shuffle, runs many). What a process makes once and shares between
// its tests (made media, a private desktop) goes in the scratch folder
// (PELLAMO_TEST_SCRATCH) instead, which lives as long as the process. Both are
// removed when the process ends. A Qt application object lets code that uses
// the main queue be driven.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#ifdef PELLAMO_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include "platform/core/path.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/worker.h"
#include "platform/store/user_defaults.h"
#include "platform/ui/image_cache.h"

namespace fs = std::filesystem;

namespace {

fs::path makeRoot() {
    std::string tmpl = (fs::temp_directory_path() / "pellamo-test-XXXXXX").string();
    char* dir = mkdtemp(tmpl.data());
    if (!dir) std::abort();
    return dir;
}

// Replaces a process-wide object, in place, by a new one.
template <class T, class... Args>
void renew(T& object, Args&&... args) {
    std::destroy_at(&object);
    std::construct_at(&object, std::forward<Args>(args)...);
}

// Puts back an empty home before each test. The path stays the same for the
// whole process, since code keeps paths under it once it has asked (the
// documents folder is made when first asked for, so it is made again here
// once it has been).
class FreshHome : public ::testing::EmptyTestEventListener {
public:
    explicit FreshHome(fs::path home) : home_(std::move(home)) {}

    void OnTestStart(const ::testing::TestInfo&) override {
        setenv("PELLAMO_HOME", home_.c_str(), 1);
        environment_ = currentEnvironment();
        std::error_code ec;
        const bool documents = fs::is_directory(home_ / "Documents", ec);
        for (const auto& entry : fs::directory_iterator(home_, ec)) fs::remove_all(entry.path(), ec);
        if (documents) fs::create_directories(home_ / "Documents", ec);
        // What lives as long as the process and keeps what it read or made: the
        // settings (read again from the now missing file) and the decoded images.
        renew(platform::UserDefaults::standard(),
              platform::path::appendingPathComponent(home_.string(), "settings.json"));
        renew(platform::ui::ImageCache::shared());
    }

    // What a test set in the environment goes with it.
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const auto& [name, value] : currentEnvironment())
            if (!environment_.contains(name)) unsetenv(name.c_str());
        for (const auto& [name, value] : environment_) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static std::map<std::string, std::string> currentEnvironment() {
        std::map<std::string, std::string> variables;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string_view::npos) variables.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
        return variables;
    }

    fs::path home_;
    std::map<std::string, std::string> environment_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Where the tests find their scripts and fixtures, and the built helpers.
    if (!std::getenv("PELLAMO_SOURCE_DIR")) setenv("PELLAMO_SOURCE_DIR", PELLAMO_SOURCE_DIR, 1);
    if (!std::getenv("PELLAMO_BINARY_DIR")) setenv("PELLAMO_BINARY_DIR", PELLAMO_BINARY_DIR, 1);

    const fs::path root = makeRoot();
    const fs::path home = root / "home", scratch = root / "scratch";
    fs::create_directories(home);
    fs::create_directories(scratch);
    setenv("PELLAMO_HOME", home.c_str(), 1);
    setenv("PELLAMO_TEST_SCRATCH", scratch.c_str(), 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHome(home));

#ifdef PELLAMO_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    const int rc = RUN_ALL_TESTS();
    // As the program ends: background work stops and every thread is waited for.
    platform::dispatch::Worker::joinAll();
    platform::dispatch::drainMainQueue();
    if (!std::getenv("PELLAMO_KEEP_HOME")) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return rc;
}
