// Pictures of the real program for its documentation (`make screenshots`): run with
// PELLAMO_SHOTS_DIR set, on a display; skipped otherwise. With PELLAMO_WINDOW_SHOTS_DIR set too,
// the three tabs as narrow as the window goes, at the default size and maximized go there.
#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>

#include "journey.h"
#include "platform/media/player.h"
#include "player/orvo_player_view_controller.h"
#include "support/archive_maker.h"
#include "transfer/ios_http_server.h"

namespace {

using namespace journey;
using platform::ui::testkit::grabToPng;
using platform::ui::testkit::runMainQueueFor;

TEST(Shots, TheProgramAsAUserSeesIt) {
    const char* dir = std::getenv("PELLAMO_SHOTS_DIR");
    if (!dir) GTEST_SKIP() << "set PELLAMO_SHOTS_DIR to make the pictures";
    const std::string out = dir;
    const std::string clip = playertest::shortVideo(20.0);
    ASSERT_FALSE(clip.empty());
    testsupport::HttpServer server;
    server.set("Lecture-01.mp4", "size=400000000&seed=1&rate=3000000");
    server.set("Holiday.mkv", "size=900000000&seed=2&rate=1500000");
    std::filesystem::create_directories(documents() + "/المحاضرات");
    std::filesystem::copy_file(clip, documents() + "/رحلة الصيف.mp4");
    testsupport::writeFile(documents() + "/notes.txt", "Pellamo\n");
    ASSERT_TRUE(testsupport::makeZip(documents() + "/photos.zip", {{"photos/a.txt", "a"}}));

    Program program;
    // The player draws its video as it does for a user (libmpv's output inside the
    // player's window), not into the null output the other journeys use.
    platform::media::setDefaultOutputs("", "null");
    program.launch();
    QWidget* window = program.launched.window.get();
    ASSERT_TRUE(program.showTab(1));
    ASSERT_TRUE(program.showTab(0));
    for (const char* name : {"Lecture-01.mp4", "Holiday.mkv"}) {
        program.delegate->openURL(app::Application::sharedApplication(),
                                  "kestrova0://TQ/" + server.url(std::string("/file/") + name), "", {});
        auto question = program.waitForPresented<platform::ui::AlertController>();
        ASSERT_TRUE(question);
        question->tapAction("تحميل");
        ASSERT_TRUE(runMainQueueUntil([&] { return !program.tabs->presentedViewController(); }, 20s));
    }
    auto& table = *program.downloads()->tableView();
    ASSERT_TRUE(runMainQueueUntil([&] { return table.numberOfRowsInSection(0) == 2; }, 30s));
    runMainQueueFor(4s);  // speeds and remaining times settle
    EXPECT_TRUE(grabToPng(window, out + "/downloads.png"));

    ASSERT_TRUE(program.showTab(1));
    runMainQueueFor(1s);
    EXPECT_TRUE(grabToPng(window, out + "/files.png"));

    if (const char* windowDir = std::getenv("PELLAMO_WINDOW_SHOTS_DIR")) {
        // A name too long for any width the window takes.
        const std::string longName =
            documents() + "/محاضرة الفيزياء الحديثة - الفصل الثالث - الجزء الثاني من المراجعة.mp4";
        std::filesystem::copy_file(clip, longName);
        QRect normal = window->geometry();
        for (int tab : {0, 1, 2}) {
            ASSERT_TRUE(program.showTab(tab));
            // As narrow as the window goes: the minimum, whatever is asked.
            window->resize(150, normal.height());
            runMainQueueFor(1s);
            grabToPng(window, std::string(windowDir) + "/tab" + std::to_string(tab) + "-narrowest.png");
        }
        for (int tab : {0, 1, 2}) {
            ASSERT_TRUE(program.showTab(tab));
            window->showNormal();
            window->setGeometry(normal);
            runMainQueueFor(1s);
            grabToPng(window, std::string(windowDir) + "/tab" + std::to_string(tab) + "-default.png");
            window->showMaximized();
            // Without a window manager (a bare Xvfb) nothing maximizes: take the screen as one would.
            window->setGeometry(window->screen()->availableGeometry());
            runMainQueueFor(1s);
            grabToPng(window, std::string(windowDir) + "/tab" + std::to_string(tab) + "-maximized.png");
        }
        window->showNormal();
        window->setGeometry(normal);
        std::filesystem::remove(longName);
        ASSERT_TRUE(program.showTab(1));
        runMainQueueFor(1s);
    }

    ASSERT_TRUE(program.files()->btnWifi->tap());
    auto alert = program.waitForPresented<platform::ui::AlertController>();
    ASSERT_TRUE(alert);
    runMainQueueFor(1s);
    EXPECT_TRUE(grabToPng(window, out + "/wifi.png"));
    alert->tapAction("تم");
    ASSERT_TRUE(runMainQueueUntil([&] { return !program.tabs->presentedViewController(); }, 20s));

    ASSERT_TRUE(program.tapFile("رحلة الصيف.mp4"));
    auto player = program.waitForPresented<player::OrvoPlayerViewController>();
    ASSERT_TRUE(player);
    ASSERT_TRUE(runMainQueueUntil(
        [&] { return player->playerView->player() && player->playerView->player()->currentTime().seconds() > 2; },
        30s));
    // The video is a native window of libmpv's inside ours, which a widget's own grab
    // leaves black: take the picture from the display, as a user sees it.
    runMainQueueFor(1s);
    EXPECT_TRUE(window->screen()->grabWindow(window->winId()).save(QString::fromStdString(out + "/player.png"), "PNG"));
}

}  // namespace
