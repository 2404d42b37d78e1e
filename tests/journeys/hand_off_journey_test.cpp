// A link handed over by a second `pellamo`, downloaded, found in the files tab, played, and
// resumed after the program is started again.
#include <gtest/gtest.h>

#include <fstream>

#include "browser/kt_downloaded_cell.h"
#include "downloads/screens/kt_downloading_cell.h"
#include "journey.h"
#include "platform/ui/application_state.h"
#include "platform/ui/index_path.h"
#include "platform/ui/look.h"
#include "player/orvo_player_view_controller.h"
#include "player/playback_position.h"
#include "support/archive_maker.h"

namespace {

using namespace journey;
using platform::ui::IndexPath;

TEST(Journey, HandedOverLinkIsDownloadedPlayedAndResumedAfterARestart) {
    const std::string clip = playertest::shortVideo(12.0);
    ASSERT_FALSE(clip.empty());
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(clip));
    testsupport::HttpServer server;
    // Slow enough that the row shows its progress for a few seconds.
    server.set("clip.mp4", "path=" + clip + "&rate=" + std::to_string(size / 4 + 1));
    testsupport::writeFile(documents() + "/aaa.txt", "a");
    testsupport::writeFile(documents() + "/zzz.txt", "z");

    Program program;
    program.launch();
    ASSERT_TRUE(program.listening);
    ASSERT_TRUE(program.showTab(1));  // the files tab has listed its folder once
    ASSERT_TRUE(program.showTab(0));

    ASSERT_EQ(Program::handOver("kestrova0://TQ/" + server.url("/file/clip.mp4")), 0);
    auto question = program.waitForPresented<platform::ui::AlertController>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->alertTitle(), "اختيار :");
    ASSERT_TRUE(question->tapAction("تحميل"));

    // The row shows the download under way, with a progress bar part-way.
    auto list = program.downloads();
    auto& table = *list->tableView();
    float seen = 0;
    std::string title;
    ASSERT_TRUE(runMainQueueUntil(
        [&] {
            if (table.numberOfRowsInSection(0) != 1) return false;
            auto* cell = dynamic_cast<KTDownloadingCell*>(table.cellForRowAtIndexPath(IndexPath::forRow(0, 0)));
            if (!cell || !cell->progressDownload) return false;
            seen = cell->progressDownload->progress();
            title = cell->lblTitle->text();
            return seen > 0.05f && seen < 0.95f && title.find("clip.mp4") != std::string::npos;
        },
        60s))
        << "progress " << seen << " of " << title;

    // The window loses the user meanwhile (a completion is posted only then).
    auto& state = platform::ui::ApplicationStateCenter::shared();
    state.setState(platform::ui::ApplicationState::background);

    // It finishes: the row goes, the file is there to the byte, the completion is posted, and the
    // files tab adds the file in its sorted place and highlights it.
    const std::string path = documents() + "/clip.mp4";
    auto files = program.files();
    std::optional<IndexPath> highlighted;
    ASSERT_TRUE(runMainQueueUntil(
        [&] {
            if (!highlighted) highlighted = files->tblViewFiles->indexPathForSelectedRow();
            return table.numberOfRowsInSection(0) == 0 && highlighted && !program.notifications.empty();
        },
        90s))
        << "rows " << table.numberOfRowsInSection(0) << ", highlighted " << highlighted.has_value() << ", notices "
        << program.notifications.size() << ", file "
        << (std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0) << " of " << size;
    EXPECT_EQ(testsupport::sha256OfFile(path), testsupport::sha256OfFile(clip));
    EXPECT_EQ(program.notifications, std::vector<std::string>{"تم اكتمال التحميل"});
    state.setState(platform::ui::ApplicationState::active);
    ASSERT_TRUE(program.showTab(1));
    EXPECT_EQ(program.fileRow("aaa.txt"), 0);
    EXPECT_EQ(program.fileRow("clip.mp4"), 1);
    EXPECT_EQ(program.fileRow("zzz.txt"), 2);
    EXPECT_EQ(highlighted->row, 1);

    // A tap plays it; its title turns gray.
    ASSERT_TRUE(program.tapFile("clip.mp4"));
    auto screen = program.waitForPresented<player::OrvoPlayerViewController>();
    ASSERT_TRUE(screen);
    auto player = screen->playerView->player();
    ASSERT_TRUE(player);
    ASSERT_TRUE(runMainQueueUntil([&] { return player->rate() > 0 && player->currentTime().seconds() > 2.0; }, 60s));
    auto* cell =
        dynamic_cast<browser::KTDownloadedCell*>(files->tblViewFiles->cellForRowAtIndexPath(IndexPath::forRow(1, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lblTitle->textColour(), platform::ui::look::lightGray());
    screen->doneButtonTappedWithSender(nullptr);
    ASSERT_TRUE(runMainQueueUntil([&] { return !program.tabs->presentedViewController(); }, 20s));
    const auto saved = player::resumePlaybackPosition({platform::URL::fileURLWithPath(path), true, "clip"});
    ASSERT_TRUE(saved);
    EXPECT_GT(saved->seconds(), 1.5);

    // Quit, start again: the file is still listed gray, and plays on from where it stopped.
    program.quit();
    program.launch();
    ASSERT_TRUE(program.showTab(1));
    ASSERT_EQ(program.fileRow("clip.mp4"), 1);
    EXPECT_TRUE(program.files()->filesArray[1]->isWatched());
    ASSERT_TRUE(program.tapFile("clip.mp4"));
    screen = program.waitForPresented<player::OrvoPlayerViewController>();
    ASSERT_TRUE(screen);
    player = screen->playerView->player();
    ASSERT_TRUE(player);
    double first = -1;
    ASSERT_TRUE(runMainQueueUntil(
        [&] {
            if (player->rate() > 0 && player->currentTime().seconds() > 0) first = player->currentTime().seconds();
            return first >= 0;
        },
        60s));
    EXPECT_GE(first, saved->seconds() - 0.5);
}

}  // namespace
