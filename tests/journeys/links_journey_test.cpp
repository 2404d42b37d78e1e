// Links typed into the add-link sheet: a zip archive downloaded, extracted (a protected one after
// the password prompt), copied through the folder picker and its original deleted; three links
// run one by one and then all together, with a failed one shown once.
#include <gtest/gtest.h>

#include "browser/folder_picker_view_controller.h"
#include "downloads/screens/add_download_view_controller.h"
#include "downloads/screens/queue_setting_pop_over_view_controller.h"
#include "journey.h"
#include "platform/ui/index_path.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "support/archive_maker.h"

namespace {

using namespace journey;
using platform::ui::AlertController;
using platform::ui::IndexPath;
using platform::ui::ProgressOverlay;

// Each test starts the program on the downloads tab, with `list` holding that tab's controller and
// HTTP traffic sent through the tests' server as a proxy. Because `server` is declared before
// `program`, it is built first and destroyed last.
class Links : public testing::Test {
protected:
    void SetUp() override {
        // The sheet takes links without a port: they reach the tests' server as its proxy.
        setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
        // TearDown clears only http_proxy, and the failure test sets no_proxy to 127.0.0.1. Both
        // spellings are cleared here so that such a value cannot send a later test's links around
        // the proxy.
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        // An overlay left from an earlier test would make overlayResult return that old success or
        // error at once.
        ProgressOverlay::dismiss();
        ProgressOverlay::setDisplayDuration(60000);  // a result stays until the test has seen it
        program.launch();
        // The downloads list is fetched only after its tab is shown.
        ASSERT_TRUE(program.showTab(0));
        list = program.downloads();
    }
    void TearDown() override {
        ProgressOverlay::dismiss();
        unsetenv("http_proxy");
    }
    // The host has no port, so the request goes to the proxy. For example, link("/file/box.zip")
    // reaches the server with the path "/file/box.zip", which server.set has mapped to content.
    static std::string link(const std::string& path) { return "http://files.example.com" + path; }

    // Types the link into the add-link sheet and taps Done; true once the sheet has closed.
    bool addLink(const std::string& link) {
        // The right bar button of the downloads list opens the sheet inside a presented navigation
        // controller. If the tap fails, the test fails without waiting.
        if (!list->navigationItem().rightBarButtonItem()->tap()) return false;
        auto nav = program.waitForPresented<platform::ui::NavigationController>();
        if (!nav) return false;
        // The sheet is the root of that navigation stack; any other type counts as a failure.
        auto sheet = std::dynamic_pointer_cast<AddDownloadViewController>(nav->viewControllers().front());
        if (!sheet) return false;
        sheet->textField->typeText(link);
        sheet->navigationItem().rightBarButtonItem()->tap();
        // The sheet counts as closed only when the tabs present nothing at all.
        const bool closed = runMainQueueUntil([&] { return !program.tabs->presentedViewController(); }, 20s);
        // closed being false means a controller is still presented, so the typeid below names it
        // alongside the overlay's status.
        if (!closed)
            ADD_FAILURE() << "the sheet stays: " << ProgressOverlay::status() << "; shown "
                          << typeid(*program.tabs->presentedViewController()).name();
        return closed;
    }
    // Polls for up to 60s until three things hold: the list has no rows left, the file exists in
    // documents, and its hash matches. The existence check comes first, so no hash is taken of a
    // missing file.
    bool downloaded(const std::string& name, const std::string& sha256) {
        const std::string path = documents() + "/" + name;
        return runMainQueueUntil(
            [&] {
                return list->tableView()->numberOfRowsInSection(0) == 0 && std::filesystem::exists(path) &&
                       testsupport::sha256OfFile(path) == sha256;
            },
            60s);
    }
    // Returns the state even when the 60s wait times out, so the caller's ASSERT_EQ shows whatever
    // state was left.
    ProgressOverlay::State overlayResult() {
        runMainQueueUntil(
            [] {
                const auto s = ProgressOverlay::state();
                return s == ProgressOverlay::State::success || s == ProgressOverlay::State::error;
            },
            60s);
        return ProgressOverlay::state();
    }
    std::shared_ptr<AlertController> alert(std::chrono::milliseconds timeout = 30s) {
        return program.waitForPresented<AlertController>(timeout);
    }
    // Lists the statuses in downloadingArray order, so index 0 is the earliest link still in the
    // list.
    std::vector<TaskStatus> statuses() {
        std::vector<TaskStatus> out;
        for (const auto& model : list->downloadManager()->downloadingArray()) out.push_back(model->status);
        return out;
    }
    // Picks the download method in the queue popover and closes it.
    void chooseMethod(int segment) {
        // The left bar button opens the queue settings popover that the next lines read.
        auto bar = list->navigationItem().leftBarButtonItem();
        ASSERT_TRUE(bar->tap());
        auto content = std::dynamic_pointer_cast<QueueSettingPopOverViewController>(
            list->queueSettingsPopOver->contentViewController());
        ASSERT_TRUE(content);
        // This test file uses segment 1 for one-by-one and segment 0 for all together.
        content->segControlSorting->tapSegment(segment);
        list->queueSettingsPopOver->tapOutside();
    }

    // Entries are added with server.set(name, query); a "path=" query serves a file from disk.
    testsupport::HttpServer server;
    Program program;
    std::shared_ptr<KTDownloadManagerViewController> list;
};

TEST_F(Links, ZipArchivesAreExtractedCopiedAndDeleted) {
    // The archives are built outside documents, so they reach documents only by being downloaded.
    const std::string work = std::string(std::getenv("PELLAMO_HOME")) + "/served";
    std::filesystem::create_directories(work);
    ASSERT_TRUE(testsupport::makeZip(work + "/box.zip", {{"box/one.txt", "1"}, {"box/sub/two.txt", "22"}}));
    // The password "pw" is the one typed into the prompt further down.
    ASSERT_TRUE(testsupport::makeZip(work + "/locked.zip", {{"secret/a.txt", "hidden"}}, "pw"));
    for (const char* name : {"box.zip", "locked.zip"}) {
        server.set(name, "path=" + work + "/" + name);
        ASSERT_TRUE(addLink(link(std::string("/file/") + name))) << name;
        // The expected hash comes from the served file, so the download must be identical byte for
        // byte.
        ASSERT_TRUE(downloaded(name, testsupport::sha256OfFile(work + "/" + name))) << name;
    }
    // The destination folder is created before the files tab is shown and reloaded, so that the
    // picker can list it.
    std::filesystem::create_directory(documents() + "/dest");

    ASSERT_TRUE(program.showTab(1));
    auto files = program.files();
    files->reloadContentOfCurrentDirectory();
    ASSERT_TRUE(program.tapFile("box.zip"));
    ASSERT_EQ(overlayResult(), ProgressOverlay::State::success);
    // A row index of 0 or more means the files tab lists a "box" folder extracted from the
    // archive.
    EXPECT_GE(program.fileRow("box"), 0);
    EXPECT_EQ(testsupport::readFile(documents() + "/box/sub/two.txt"), "22");

    // Dismissed so that the next overlayResult waits for the locked archive's own result.
    ProgressOverlay::dismiss();
    ASSERT_TRUE(program.tapFile("locked.zip"));
    auto prompt = alert();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->message(), "Please enter the password for the locked.zip");
    prompt->textFields().at(0)->typeText("pw");
    ASSERT_TRUE(prompt->tapAction("Extract"));
    ASSERT_EQ(overlayResult(), ProgressOverlay::State::success);
    EXPECT_GE(program.fileRow("secret"), 0);
    EXPECT_EQ(testsupport::readFile(documents() + "/secret/a.txt"), "hidden");
    ProgressOverlay::dismiss();

    // Copy the folder into "dest" through the picker, then delete the original.
    ASSERT_TRUE(files->btnEdit->tap());
    // In edit mode a tap selects the row rather than opening it.
    files->tblViewFiles->tapRowAtIndexPath(IndexPath::forRow(program.fileRow("box"), 0));
    ASSERT_TRUE(files->btnCopy->tap());
    auto picker = program.waitForPresented<platform::ui::NavigationController>();
    ASSERT_TRUE(picker);
    auto level = std::dynamic_pointer_cast<browser::FolderPickerViewController>(picker->topViewController());
    ASSERT_TRUE(level);
    // Any row named "dest" is accepted; if there were several, the last one would be used.
    int row = -1;
    for (std::size_t i = 0; i < level->filesArray.size(); ++i)
        if (level->filesArray[i]->fileName() == "dest") row = static_cast<int>(i);
    ASSERT_GE(row, 0);
    level->tblViewFiles->tapRowAtIndexPath(IndexPath::forRow(row, 0));
    // Tapping a folder pushes a new picker level. The Done button is read from the new top level.
    ASSERT_TRUE(runMainQueueUntil([&] { return picker->topViewController() != level; }));
    level = std::dynamic_pointer_cast<browser::FolderPickerViewController>(picker->topViewController());
    ASSERT_TRUE(level);
    // Done copies the selection into the folder the top level shows, here "dest".
    level->btnDone->tap();
    ASSERT_EQ(overlayResult(), ProgressOverlay::State::success);
    ASSERT_TRUE(runMainQueueUntil([&] { return !program.tabs->presentedViewController(); }, 20s));
    EXPECT_EQ(testsupport::readFile(documents() + "/dest/box/sub/two.txt"), "22");
    ProgressOverlay::dismiss();

    // Edit mode is entered again only if it has ended; another tap would switch it off while it is
    // still on.
    if (!files->tblViewFiles->isEditing()) files->btnEdit->tap();
    // The row is looked up again because the copy and the reload may have moved it.
    files->tblViewFiles->tapRowAtIndexPath(IndexPath::forRow(program.fileRow("box"), 0));
    ASSERT_TRUE(files->btnDelete->tap());
    auto sheet = alert();
    ASSERT_TRUE(sheet);
    // The action's label includes the number of selected items, one here.
    ASSERT_TRUE(sheet->tapAction("مسح 1 ملف"));
    ASSERT_TRUE(runMainQueueUntil([&] { return program.fileRow("box") < 0; }, 20s));
    EXPECT_FALSE(std::filesystem::exists(documents() + "/box"));
    EXPECT_EQ(testsupport::readFile(documents() + "/dest/box/one.txt"), "1");
}

TEST_F(Links, OneByOneThenAllAndAFailureShownOnce) {
    // Seeds are 20 + i, so q1 uses seed 21, which patternSha256(21, size) checks below.
    const std::int64_t size = 3'000'000;
    for (int i = 1; i <= 3; ++i)
        server.set("q" + std::to_string(i) + ".pdf",
                   "size=" + std::to_string(size) + "&seed=" + std::to_string(20 + i) + "&rate=400000");
    chooseMethod(1);  // "1 by 1"
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(addLink(link("/file/q" + std::to_string(i) + ".pdf")));
    // One at a time: while the first runs, the others wait paused, until the first is done.
    ASSERT_TRUE(runMainQueueUntil(
        [&] {
            // Rows are in the order the links were added: only q1 runs, while q2 and q3 wait
            // paused.
            return statuses() ==
                   std::vector<TaskStatus>{TaskStatus::downloading, TaskStatus::paused, TaskStatus::paused};
        },
        30s));
    // Records the highest number of rows downloading at once, over every poll until q1's row
    // leaves the list.
    int mostAtOnce = 0;
    std::vector<float> waiting;
    ASSERT_TRUE(runMainQueueUntil(
        [&] {
            const auto now = statuses();
            mostAtOnce = std::max<int>(mostAtOnce, std::count(now.begin(), now.end(), TaskStatus::downloading));
            // The snapshot is refreshed while three rows remain, so it holds the waiting rows'
            // progress from just before q1 finished.
            if (now.size() == 3)
                waiting = {list->downloadManager()->downloadingArray()[1]->progress,
                           list->downloadManager()->downloadingArray()[2]->progress};
            // The list shrinks to 2 when the finished q1 row is removed.
            return now.size() == 2;
        },
        90s));
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(testsupport::sha256OfFile(documents() + "/q1.pdf"), testsupport::patternSha256(21, size));
    ASSERT_EQ(waiting.size(), 2u);
    // Both waiting rows must have stayed below 0.5, which shows that they did not run alongside
    // q1.
    EXPECT_LT(waiting[0], 0.5f);
    EXPECT_LT(waiting[1], 0.5f);

    // All together: every row runs.
    chooseMethod(0);
    ASSERT_TRUE(runMainQueueUntil(
        [&] {
            const auto now = statuses();
            return now == std::vector<TaskStatus>{TaskStatus::downloading, TaskStatus::downloading};
        },
        30s));

    // A failed link (nothing listens there): the alert shows once.
    setenv("no_proxy", "127.0.0.1", 1);
    // The sheet still closes for this link; the failure appears only later, as an alert.
    ASSERT_TRUE(addLink("http://127.0.0.1/file/broken.pdf"));
    auto failure = alert(60s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->alertTitle(), "خطأ بالتحميل");
    // No second controller is stacked on top of the first alert.
    EXPECT_FALSE(failure->presentedViewController());
    ASSERT_TRUE(failure->tapAction("حسنا"));
    // q2 and q3 must finish at full size with the contents for seeds 22 and 23, despite the
    // failure.
    for (int i = 2; i <= 3; ++i) {
        const std::string name = "q" + std::to_string(i) + ".pdf";
        ASSERT_TRUE(runMainQueueUntil(
            [&] {
                const std::string path = documents() + "/" + name;
                return std::filesystem::exists(path) &&
                       std::filesystem::file_size(path) == static_cast<std::uintmax_t>(size);
            },
            90s))
            << name;
        EXPECT_EQ(testsupport::sha256OfFile(documents() + "/" + name), testsupport::patternSha256(20 + i, size));
    }
    // Gives a second alert half a second to appear before the check that none did.
    platform::ui::testkit::runMainQueueFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(program.tabs->presentedViewController()) << "no second alert";
}

}  // namespace
