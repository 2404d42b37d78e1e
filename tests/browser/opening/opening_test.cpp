// A tap on a file row, on screen: the tap table's order, the players and the watched mark, the
// preview and the gallery, and the extraction of zip and rar archives with the password prompt
// and the overlay.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>

#include <filesystem>
#include <functional>

#include "browser/kt_downloaded_cell.h"
#include "browser/kt_downloaded_view_controller.h"
#include "browser/browser_fixture.h"
#include "foundation/ext_attr_helper.h"
#include "foundation/utility.h"
#include "platform/store/user_defaults.h"
#include "platform/media/player.h"
#include "platform/ui/alert.h"
#include "platform/ui/button.h"
#include "platform/ui/animation.h"
#include "platform/ui/look.h"
#include "platform/ui/preview_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/testing.h"
#include "platform/ui/button.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"
#include "platform/ui/index_path.h"
#include "player/landscape_player.h"
#include "player/orvo_player_view_controller.h"
#include "support/archive_maker.h"
#include "support/child_processes.h"

namespace fs = std::filesystem;
using browser::KTDownloadedViewController;
using platform::ui::AlertController;
using platform::ui::IndexPath;
using platform::ui::PreviewController;
using platform::ui::ProgressOverlay;
using platform::ui::testkit::runMainQueueFor;
using platform::ui::testkit::runMainQueueUntil;
using testsupport::readFile;
using testsupport::writeFile;
using namespace std::chrono_literals;

namespace {

// Fixture that builds the whole screen stack for each test: a storyboard with the player and
// browser scenes, the browser level inside a navigation controller inside a tab bar controller, in
// a visible window. Whatever a tap opens is presented by the tab bar controller, so every helper
// below looks there.
class Opening : public testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh documents folder, so files made by one test never show up as rows
        // in another.
        documents = browsertest::freshDocuments();
        // Without a saved key the level lists in its default order, so a key saved by another test
        // cannot reorder the rows tapped here.
        platform::UserDefaults::standard().removeObjectForKey("kSavedSortingOrder");
        // Off so that presenting and dismissing do not wait on transitions; ClosedScreensAreLetGo
        // turns them on for itself.
        platform::ui::setAnimationsEnabled(false);
        // The overlay's state is static and shared by all tests, and result() returns as soon as
        // it reads success or error, so an earlier test's result must be cleared first.
        ProgressOverlay::dismiss();
        ProgressOverlay::setDisplayDuration(60000);  // the result stays until the test looks
        board = platform::ui::Storyboard::create();
        player::registerPlayerScenes(*board);
        browser::registerBrowserScenes(*board);
        // The level is created from the storyboard by its scene identifier, which is why both sets
        // of scenes are registered before this line.
        vc = board->instantiate<KTDownloadedViewController>(KTDownloadedViewController::kSceneIdentifier);
        nav = std::make_shared<platform::ui::NavigationController>(vc);
        tab = std::make_shared<platform::ui::TabBarController>();
        tab->setViewControllers({nav});
        window = std::make_unique<platform::ui::Window>();
        window->setRootViewController(tab);
        window->makeKeyAndVisible();
        // Rows are only tapped once the level has appeared; if it never does, setup fails here
        // instead of every test failing later.
        ASSERT_TRUE(
            runMainQueueUntil([&] { return vc->appearanceState() == platform::ui::AppearanceState::appeared; }));
    }
    void TearDown() override {
        // Closes whatever a test left open and lets the main queue settle before the window, the
        // root of the whole stack, is destroyed.
        if (tab->presentedViewController()) tab->dismissViewControllerAnimated(false);
        runMainQueueUntil([&] { return !tab->presentedViewController(); });
        ProgressOverlay::dismiss();
        platform::ui::testkit::runMainQueueFor(300ms);
        window.reset();
        platform::ui::testkit::runMainQueueFor(100ms);
    }

    // As the user would: lists the folder again and taps the row of that name.
    void tap(const std::string& name) {
        // Reloading first picks up files the test made after the level appeared, and the row index
        // is then taken from filesArray as it has just been reloaded.
        vc->reloadContentOfCurrentDirectory();
        for (std::size_t i = 0; i < vc->filesArray.size(); ++i)
            if (vc->filesArray[i]->fileName() == name) {
                // Only section 0 is used; if a name is listed twice, the first row with it is
                // tapped.
                vc->tblViewFiles->tapRowAtIndexPath(IndexPath::forRow(static_cast<int>(i), 0));
                return;
            }
        // A missing name records a failure but returns normally, so the calling test goes on and
        // fails at its next wait or check.
        ADD_FAILURE() << "no row " << name;
    }
    platform::ui::ViewControllerPtr presented() { return tab->presentedViewController(); }
    std::shared_ptr<PreviewController> preview() {
        // Waits up to two seconds, then returns null if nothing is presented or the screen is not
        // a preview; DocumentsOpenInThePreviewByTypeOrLowerCasedExtension relies on that null for
        // names that do not preview.
        runMainQueueUntil([&] { return presented() != nullptr; }, 2s);
        return std::dynamic_pointer_cast<PreviewController>(presented());
    }
    std::shared_ptr<AlertController> prompt() {
        // Twenty seconds because an archive may take long to open before it asks for a password;
        // null if no alert appears in that time.
        runMainQueueUntil([&] { return std::dynamic_pointer_cast<AlertController>(presented()) != nullptr; }, 20s);
        return std::dynamic_pointer_cast<AlertController>(presented());
    }
    // Waits for the overlay's result, noting every status on the way.
    ProgressOverlay::State result(std::vector<std::string>* statuses = nullptr) {
        // Polls for up to 60 seconds until the overlay reads success or error. A status is noted
        // only while the overlay is visible and differs from the last one noted, so three polls
        // that each read "Unzipping" add it once.
        runMainQueueUntil(
            [&] {
                const auto s = ProgressOverlay::state();
                if (statuses && ProgressOverlay::isVisible() &&
                    (statuses->empty() || statuses->back() != ProgressOverlay::status()))
                    statuses->push_back(ProgressOverlay::status());
                return s == ProgressOverlay::State::success || s == ProgressOverlay::State::error;
            },
            60s);
        // On a timeout this returns the overlay's current state, typically busy, so the caller's
        // comparison fails.
        return ProgressOverlay::state();
    }
    bool listed(const std::string& name) {
        // Reads filesArray without reloading, so this is true only if the level listed the folder
        // again after an extraction.
        return std::any_of(vc->filesArray.begin(), vc->filesArray.end(),
                           [&](const auto& r) { return r->fileName() == name; });
    }

    std::string documents;
    // Kept for the whole test, since the level is instantiated from it in SetUp and pushed levels
    // come from its scenes.
    std::shared_ptr<platform::ui::Storyboard> board;
    std::shared_ptr<KTDownloadedViewController> vc;
    std::shared_ptr<platform::ui::NavigationController> nav;
    std::shared_ptr<platform::ui::TabBarController> tab;
    // Owns the root of the stack; TearDown resets it only after dismissing and running the main
    // queue.
    std::unique_ptr<platform::ui::Window> window;
};

// Writes a 40 by 30 image in the given format; an ASSERT inside a void helper ends only the
// helper, not the calling test.
void makeImage(const std::string& path, const char* format) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(path), format)) << path;
}

// Each file holds the same HTML-like text; names that preview must open a one-item preview of
// exactly that path, and the others must leave nothing presented within preview()'s wait.
TEST_F(Opening, DocumentsOpenInThePreviewByTypeOrLowerCasedExtension) {
    struct Case {
        std::string name;
        bool previews;
    };
    const Case cases[] = {
        {"NOTES.TXT", true}, {"page.htm", false}, {"page.html", true}, {"table.csv", true}, {"blob.xyz", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(documents + "/" + c.name, "<p>hello</p>\n");
        tap(c.name);
        auto p = preview();
        EXPECT_EQ(p != nullptr, c.previews);
        if (p) {
            ASSERT_EQ(vc->previewItems.size(), 1u);
            EXPECT_EQ(vc->previewItems[0].path(), documents + "/" + c.name);
            // The preview loads its content after it is presented, so the shown path is only
            // checked once a kind is shown.
            ASSERT_TRUE(runMainQueueUntil([&] { return p->shownKind() != PreviewController::Kind::none; }));
            EXPECT_EQ(p->shownPath(), documents + "/" + c.name);
            // Dismissed before the next case so that preview() does not find this controller
            // again.
            tab->dismissViewControllerAnimated(false);
            runMainQueueUntil([&] { return !presented(); });
        }
    }
}

TEST_F(Opening, MediaPlaysInTheChosenPlayerAndTurnsGray) {
    const std::string video = browsertest::makeVideo(documents + "/clip.mp4");
    // The audio file is a one-second sine tone made by ffmpeg, so ffmpeg must be on PATH.
    ASSERT_EQ(
        std::system(
            ("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 '" + documents + "/song.m4a'").c_str()),
        0);
    struct Case {
        std::optional<int> playerType;
        std::string name;
        bool landscape;
    };
    // No saved player type and type 1 both give the in-app player; type 2 gives the landscape
    // player.
    const Case cases[] = {{std::nullopt, "song.m4a", false}, {1, "clip.mp4", false}, {2, "clip.mp4", true}};
    for (const auto& c : cases) {
        // value_or(0) labels the case with nothing saved as type 0 in the trace.
        SCOPED_TRACE(c.name + " type " + std::to_string(c.playerType.value_or(0)));
        if (c.playerType)
            Utility::saveDefaultPlayerTypeWithPlayerType(*c.playerType);
        else
            platform::UserDefaults::standard().removeObjectForKey("kSavedPlayerType");
        tap(c.name);
        ASSERT_TRUE(runMainQueueUntil([&] { return presented() != nullptr; }));
        if (c.landscape) {
            auto p = std::dynamic_pointer_cast<player::LandscapePlayer>(presented());
            ASSERT_TRUE(p);
            // The title is the name without its extension, so "clip.mp4" gives "clip".
            EXPECT_EQ(p->videoTitle(), "clip");
            EXPECT_TRUE(p->isLocalFile());
        } else {
            auto p = std::dynamic_pointer_cast<player::OrvoPlayerViewController>(presented());
            ASSERT_TRUE(p);
            // The name up to its first dot: "song.m4a" gives "song" and "clip.mp4" gives "clip".
            EXPECT_EQ(p->videoTitle(), c.name.substr(0, c.name.find('.')));
            EXPECT_EQ(p->nowPlayingUrl()->path(), documents + "/" + c.name);
        }
        // Opening the file marks it as watched in an extended attribute whose value is the text
        // "true".
        EXPECT_EQ(
            ExtAttrHelper::shared().isVideoWatchedWithUrl(platform::URL::fileURLWithPath(documents + "/" + c.name)),
            "true");
        // Dereferenced without a check, so the tap must have left this row selected.
        const auto row = *vc->selectedIndexPath;
        EXPECT_TRUE(vc->filesArray[row.row]->isWatched());
        auto* cell = dynamic_cast<browser::KTDownloadedCell*>(vc->tblViewFiles->cellForRowAtIndexPath(row));
        ASSERT_TRUE(cell);
        // The watched mark shows in the live cell as a light gray title.
        EXPECT_EQ(cell->lblTitle->textColour(), platform::ui::look::lightGray());
        tab->dismissViewControllerAnimated(false);
        ASSERT_TRUE(runMainQueueUntil([&] { return !presented(); }));
    }
}

// A screen opened from a row and closed with its own Done is let go with all it had: the screen,
// its widgets and, for a player, the player with its libmpv core.
TEST_F(Opening, ClosedScreensAreLetGo) {
    browsertest::makeVideo(documents + "/clip.mp4");
    writeFile(documents + "/notes.txt", "hello\n");
    struct Case {
        const char* what;
        std::string name;
        int playerType;
    };
    const Case cases[] = {
        {"text preview", "notes.txt", 1}, {"in-app player", "clip.mp4", 1}, {"system player", "clip.mp4", 2}};
    // On so that the screens slide in and out as they do for a user.
    platform::ui::setAnimationsEnabled(true);  // the screens slide in and out as for a user
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Utility::saveDefaultPlayerTypeWithPlayerType(c.playerType);
        // Only weak references and a QPointer are kept outside the block, so nothing in the test
        // keeps the screen alive; the QPointer turns null when its widget is deleted.
        std::weak_ptr<platform::ui::ViewController> screen;
        QPointer<QWidget> view;
        std::weak_ptr<platform::media::Player> player;
        {
            tap(c.name);
            ASSERT_TRUE(runMainQueueUntil([&] { return presented() != nullptr; }));
            auto shown = presented();
            screen = shown;
            view = shown->view();
            std::function<void()> done;
            if (auto p = std::dynamic_pointer_cast<PreviewController>(shown)) {
                ASSERT_TRUE(runMainQueueUntil([&] { return p->shownKind() != PreviewController::Kind::none; }));
                // Each kind of screen is closed through its own Done: tapDone on the preview, the
                // child button named doneButton on the in-app player, and doneButton() on the
                // landscape player.
                done = [p] { p->tapDone(); };
            } else if (auto p = std::dynamic_pointer_cast<player::OrvoPlayerViewController>(shown)) {
                player = p->playerView->player();
                auto* button = p->view()->findChild<platform::ui::Button*>("doneButton");
                ASSERT_TRUE(button);
                done = [button] { button->tap(); };
            } else if (auto p = std::dynamic_pointer_cast<player::LandscapePlayer>(shown)) {
                player = p->player();
                done = [p] { p->doneButton()->tap(); };
            }
            ASSERT_TRUE(done);
            // Half a second lets the presentation finish sliding in before Done is used.
            runMainQueueFor(500ms);
            done();
        }
        ASSERT_TRUE(runMainQueueUntil([&] { return !presented(); }));
        // Gives deferred deletions up to two seconds; the three checks below then report which of
        // the screen, view and player is still alive.
        runMainQueueUntil([&] { return screen.expired() && !view && player.expired(); }, 2s);
        EXPECT_TRUE(screen.expired());
        EXPECT_FALSE(view);
        EXPECT_TRUE(player.expired());
    }
    platform::ui::setAnimationsEnabled(false);
}

TEST_F(Opening, GalleryHoldsTheFoldersImagesFromTheTappedOne) {
    makeImage(documents + "/a.png", "PNG");
    makeImage(documents + "/b.jpg", "JPG");
    // c.txt is not an image and must be left out, which leaves two items.
    writeFile(documents + "/c.txt", "text");
    tap("b.jpg");
    auto p = preview();
    ASSERT_TRUE(p);
    // Items keep the listing order, a.png before b.jpg, so the tapped b.jpg is at index 1.
    EXPECT_EQ(p->currentPreviewItemIndex(), 1);
    ASSERT_EQ(vc->previewItems.size(), 2u);
    EXPECT_EQ(vc->previewItems[0].path(), documents + "/a.png");
    ASSERT_TRUE(runMainQueueUntil([&] { return p->shownKind() == PreviewController::Kind::image; }));
    EXPECT_EQ(p->shownPath(), documents + "/b.jpg");
    // Going back shows a.png, so the gallery pages through the folder's images and not only the
    // tapped one.
    p->showPreviousItem();
    EXPECT_EQ(p->shownPath(), documents + "/a.png");
    tab->dismissViewControllerAnimated(false);
    runMainQueueUntil([&] { return !presented(); });

    // An upper-case name is in only through its type key.
    makeImage(documents + "/P.PNG", "PNG");
    tap("P.PNG");
    p = preview();
    ASSERT_TRUE(p);
    // a.png, b.jpg and P.PNG make three items; where P.PNG falls depends on the listing order, so
    // it is found through the current index instead of a fixed one.
    EXPECT_EQ(vc->previewItems.size(), 3u);
    EXPECT_EQ(vc->previewItems[p->currentPreviewItemIndex()].path(), documents + "/P.PNG");
}

TEST_F(Opening, PlainZipIsExtractedIntoTheListedFolder) {
    ASSERT_TRUE(testsupport::makeZip(documents + "/box.zip", {{"inside/one.txt", "1"}, {"two.txt", "2"}}));
    tap("box.zip");
    std::vector<std::string> statuses;
    // The first status noted while the overlay is busy is "Unzipping".
    EXPECT_EQ(result(&statuses), ProgressOverlay::State::success);
    EXPECT_EQ(statuses.front(), "Unzipping");
    // The entries land in the listed folder itself, not in a folder named after the archive, and
    // the level lists them again.
    EXPECT_TRUE(listed("inside") && listed("two.txt"));
    EXPECT_EQ(readFile(documents + "/inside/one.txt"), "1");
}

TEST_F(Opening, ProtectedZipAsksForThePassword) {
    const std::string content = "secret";
    ASSERT_TRUE(testsupport::makeZip(documents + "/locked.zip", {{"a.txt", content}}, "pw"));
    // A file with the same name as the archive's entry shows by its content whether any extraction
    // wrote to it.
    writeFile(documents + "/a.txt", "mine");

    tap("locked.zip");
    auto alert = prompt();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Enter Password");
    EXPECT_EQ(alert->message(), "Please enter the password for the locked.zip");
    ASSERT_EQ(alert->textFields().size(), 1u);
    EXPECT_TRUE(alert->textFields()[0]->isSecureTextEntry());
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), "Extract");
    EXPECT_EQ(alert->actions()[1]->title(), "Cancel");
    // Cancel starts no extraction, so no overlay shows and a.txt is untouched.
    EXPECT_TRUE(alert->tapAction("Cancel"));
    platform::ui::testkit::runMainQueueFor(200ms);
    EXPECT_FALSE(ProgressOverlay::isVisible());
    EXPECT_EQ(readFile(documents + "/a.txt"), "mine");

    // An empty password and a wrong one both end in an error with a status text, and a.txt stays
    // as it was.
    for (const char* wrong : {"", "nope"}) {
        tap("locked.zip");
        alert = prompt();
        ASSERT_TRUE(alert);
        alert->textFields()[0]->typeText(wrong);
        EXPECT_TRUE(alert->tapAction("Extract"));
        EXPECT_EQ(result(), ProgressOverlay::State::error);
        EXPECT_FALSE(ProgressOverlay::status().empty());
        EXPECT_EQ(readFile(documents + "/a.txt"), "mine");
        // Dismissed so that the next result() waits for a new state instead of reading this error.
        ProgressOverlay::dismiss();
    }

    tap("locked.zip");
    alert = prompt();
    alert->textFields()[0]->typeText("pw");
    alert->tapAction("Extract");
    EXPECT_EQ(result(), ProgressOverlay::State::success);
    // The right password extracts the entry over the existing a.txt.
    EXPECT_EQ(readFile(documents + "/a.txt"), content);
}

TEST_F(Opening, RarArchives) {
    // The sources are made outside documents so that they never appear as rows.
    const std::string work = documents + "/../rar-src";
    fs::create_directories(work);
    writeFile(work + "/r.txt", "from rar");
    ASSERT_TRUE(testsupport::makeRar5(documents + "/plain.rar", work, {"r.txt"}));
    // The entry r.txt is stored under the name l.txt, behind a password.
    ASSERT_TRUE(testsupport::makeRar5(documents + "/locked.rar", work, {"r.txt=l.txt"}, "secret", true));
    // Four hundred random bytes under a .rar name cannot be opened as an archive.
    writeFile(documents + "/broken.rar", testsupport::randomBytes(400));

    tap("plain.rar");
    std::vector<std::string> statuses;
    EXPECT_EQ(result(&statuses), ProgressOverlay::State::success);
    EXPECT_EQ(statuses.front(), "Unarchiving");
    // A plain rar extracts without asking for a password.
    EXPECT_FALSE(std::dynamic_pointer_cast<AlertController>(presented()));
    EXPECT_TRUE(listed("r.txt"));
    ProgressOverlay::dismiss();

    tap("broken.rar");
    EXPECT_EQ(result(), ProgressOverlay::State::error);
    // A broken archive ends in an error with no prompt presented.
    EXPECT_FALSE(presented());
    ProgressOverlay::dismiss();

    tap("locked.rar");
    auto alert = prompt();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "Please enter the password for the locked.rar");
    EXPECT_TRUE(alert->textFields()[0]->isSecureTextEntry());
    alert->textFields()[0]->typeText("wrong");
    alert->tapAction("Extract");
    EXPECT_EQ(result(), ProgressOverlay::State::error);
    // A wrong password writes nothing, so no l.txt appears.
    EXPECT_FALSE(fs::exists(documents + "/l.txt"));
    ProgressOverlay::dismiss();
    tap("locked.rar");
    alert = prompt();
    alert->textFields()[0]->typeText("secret");
    alert->tapAction("Extract");
    EXPECT_EQ(result(), ProgressOverlay::State::success);
    EXPECT_EQ(readFile(documents + "/l.txt"), "from rar");
    EXPECT_TRUE(listed("l.txt"));
}

// A rar archive that only the tools can list (one holding a link) is opened by lsar, which
// takes seconds over a large archive; here a stand-in lsar waits before it lists, or lists
// nothing at all until it is killed.
class RarOpening : public Opening {
protected:
    // The archive is built outside documents, so each test copies it to where it needs it; the
    // tools folder goes first on PATH, so a script named lsar there is found before any other.
    void SetUp() override {
        Opening::SetUp();
        const std::string work = documents + "/../rar-src";
        fs::create_directories(work);
        writeFile(work + "/r.txt", "from rar");
        ASSERT_TRUE(testsupport::makeRar5(documents + "/../linked.rar", work, {"r.txt", "lnk->r.txt"}));
        tools = documents + "/../tools";
        fs::create_directories(tools);
        // PATH is saved, with a default when it is unset, and only restored after the base
        // TearDown.
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (tools + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override {
        Opening::TearDown();
        ::setenv("PATH", savedPath.c_str(), 1);
    }
    // Writes a shell script named lsar with the given body and makes it executable by its owner.
    void useLsar(const std::string& script) {
        writeFile(tools + "/lsar", "#!/bin/sh\n" + script + "\n");
        fs::permissions(tools + "/lsar", fs::perms::owner_all);
    }
    std::string tools, savedPath;
};

// The overlay shows from the tap while the archive is being opened, and a second tap on it
// meanwhile opens nothing more: lsar runs once, and the archive is extracted once.
TEST_F(RarOpening, OverlayShowsWhileOpeningAndASecondTapDoesNothing) {
    const std::string runs = documents + "/../lsar-runs";
    // Each start of the script appends one line to the runs file, waits a second, then runs the
    // lsar in /usr/bin with the same arguments, so a file of one line means one run.
    useLsar("echo run >> '" + runs + "'; sleep 1; exec /usr/bin/lsar \"$@\"");
    fs::copy_file(documents + "/../linked.rar", documents + "/linked.rar");
    tap("linked.rar");
    // Busy right after the tap, before the main queue has run at all.
    EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::busy);
    EXPECT_EQ(ProgressOverlay::status(), "Unarchiving");
    platform::ui::testkit::runMainQueueFor(300ms);
    EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::busy);
    // The second tap lands while the first opening is still busy.
    tap("linked.rar");
    EXPECT_EQ(result(), ProgressOverlay::State::success);
    EXPECT_EQ(readFile(documents + "/r.txt"), "from rar");
    platform::ui::testkit::runMainQueueFor(1500ms);  // time for a second opening, were there one
    EXPECT_EQ(readFile(runs), "run\n");
    EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::success);
}

// Leaving the folder while one of its archives is being opened kills the listing: the overlay
// leaves "رجوع" in reach, the level is gone within a second of a click on it, its overlay with
// it, and no tool is left running.
TEST_F(RarOpening, LeavingTheFolderStopsTheOpening) {
    // The script replaces itself with a 30-second sleep and never lists, so the opening is stuck
    // until the process is killed; a child process named sleep shows that the tool is running.
    useLsar("exec sleep 30");
    fs::create_directories(documents + "/sub");
    fs::copy_file(documents + "/../linked.rar", documents + "/sub/linked.rar");
    // The archive is inside sub, so the test first opens that folder as a pushed level.
    tap("sub");
    ASSERT_TRUE(runMainQueueUntil([&] {
        return nav->topViewController() != vc &&
               nav->topViewController()->appearanceState() == platform::ui::AppearanceState::appeared;
    }));
    // A weak reference, so the test does not keep the pushed level alive; its expiry shows that
    // the level was released.
    std::weak_ptr<KTDownloadedViewController> level =
        std::dynamic_pointer_cast<KTDownloadedViewController>(nav->topViewController());
    {
        auto pushed = level.lock();
        ASSERT_TRUE(pushed);
        ASSERT_EQ(pushed->filesArray.size(), 1u);
        pushed->tblViewFiles->tapRowAtIndexPath(IndexPath::forRow(0, 0));
    }
    EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::busy);
    EXPECT_TRUE(ProgressOverlay::isVisible());
    // Waits until the tool is actually running before leaving the folder.
    ASSERT_TRUE(runMainQueueUntil([] { return !testsupport::childProcessesNamed("sleep").empty(); }));
    platform::ui::testkit::runMainQueueFor(200ms);
    platform::ui::Button* back = nullptr;
    // Takes a visible button in the navigation bar with that title; if several match, the last one
    // found is used.
    for (auto* button : nav->navigationBar()->findChildren<platform::ui::Button*>())
        if (button->isVisible() && button->title() == "رجوع") back = button;
    ASSERT_TRUE(back);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::ui::testkit::clickAsUser(back));
    // The wait allows 30 seconds, so a slow release is reported by the one-second timing check
    // below instead of by a timeout.
    EXPECT_TRUE(runMainQueueUntil([&] { return level.expired(); }, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(ProgressOverlay::isVisible());
    // No sleep process may outlive the level.
    EXPECT_EQ(testsupport::childProcessesNamed("sleep"), std::vector<int>{});
    // The killed opening extracted nothing into sub.
    EXPECT_FALSE(fs::exists(documents + "/sub/r.txt"));
}

// Where screenshots go: PELLAMO_SCREENSHOT_DIR when set, else the test's own home folder.
std::string shotPath(const std::string& name) {
    // Falls back to PELLAMO_HOME when PELLAMO_SCREENSHOT_DIR is unset.
    const char* dir = std::getenv("PELLAMO_SCREENSHOT_DIR");
    const fs::path base = dir ? dir : std::getenv("PELLAMO_HOME");
    fs::create_directories(base);
    return (base / name).string();
}

// In the right-to-left overlay an English error text had its quotes and its end moved
// ("filled.bin” could not be written: No“ space left…"): it is drawn in its own direction, and
// the name in it is set apart and shortened.
TEST_F(Opening, ExtractionErrorIsDrawnInItsOwnDirection) {
    // Sixty x characters then Arabic letters; a folder already has this name, so writing the
    // archive's file under it fails and yields an error text that refers to the name.
    const std::string name = std::string(60, 'x') + "ملف.txt";
    fs::create_directories(documents + "/" + name);
    ASSERT_TRUE(testsupport::makeZip(documents + "/box.zip", {{name, "a file where a folder is"}}));
    tap("box.zip");
    EXPECT_EQ(result(), ProgressOverlay::State::error);
    const std::string status = ProgressOverlay::status();
    // The status starts with U+2068 and ends with U+2069, which is three bytes in UTF-8, hence the
    // substring from size minus 3.
    EXPECT_EQ(status.rfind("\u2068", 0), 0u) << status;
    EXPECT_EQ(status.substr(status.size() - 3), "\u2069") << status;
    // The full name must not appear, and an ellipsis must show that it was shortened.
    EXPECT_EQ(status.find(name), std::string::npos) << status;
    EXPECT_NE(status.find("\u2026"), std::string::npos) << status;
    // Screenshot only when a folder is given: the error is shown again under the app's look and
    // the window is grabbed.
    if (const char* shots = std::getenv("PELLAMO_SCREENSHOT_DIR")) {
        platform::ui::look::apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        ProgressOverlay::showError(status);
        fs::create_directories(shots);
        EXPECT_TRUE(platform::ui::testkit::grabToPng(window.get(), std::string(shots) + "/open-extraction-error.png"));
    }
}

TEST_F(Opening, ScreensAsTheUserSeesThem) {
    using platform::ui::testkit::grabToPng;
    platform::ui::look::apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    // A password-protected zip, so that tapping it brings up the prompt for the first screenshot.
    ASSERT_TRUE(testsupport::makeZip(documents + "/محمي.zip", {{"a.txt", "x"}}, "pw"));
    tap("محمي.zip");
    ASSERT_TRUE(prompt());
    EXPECT_TRUE(grabToPng(window.get(), shotPath("open-password-prompt.png")));
    // prompt() finds the same alert that is still presented.
    prompt()->tapAction("Cancel");
    runMainQueueUntil([&] { return !presented(); });

    std::vector<testsupport::ZipItem> big;
    // Six entries of 60 << 20 = 62,914,560 bytes each, large enough that the overlay can be caught
    // above 10% progress.
    for (int i = 0; i < 6; ++i)
        big.push_back({"part" + std::to_string(i) + ".bin", testsupport::randomBytes(60 << 20, i)});
    ASSERT_TRUE(testsupport::makeZip(documents + "/كبير.zip", big, std::nullopt, testsupport::ZipCipher::none, true));
    tap("كبير.zip");
    ASSERT_TRUE(runMainQueueUntil([] { return ProgressOverlay::progress() > 0.1f; }, 60s));
    EXPECT_TRUE(grabToPng(window.get(), shotPath("open-extracting-overlay.png")));
    // Waits for the extraction to end before dismissing the overlay.
    result();
    ProgressOverlay::dismiss();

    QImage page(400, 300, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        painter.drawText(20, 40, "تقرير PDF report");
    }
    {
        // Two pages; both scopes end before the tap, so the painter finishes and the PDF is
        // complete on disk.
        QPdfWriter writer(QString::fromStdString(documents + "/تقرير.pdf"));
        QPainter painter(&writer);
        painter.setFont(QFont("DejaVu Sans", 24));
        painter.drawText(300, 600, "تقرير — Report page 1");
        writer.newPage();
        painter.drawText(300, 600, "Page 2");
    }
    writeFile(documents + "/جدول.csv", "الاسم,الحجم\nملف,12\n\"a, b\",3\n");
    makeImage(documents + "/a.png", "PNG");
    makeImage(documents + "/b.jpg", "JPG");
    std::vector<std::pair<std::string, std::string>> shots{
        {"تقرير.pdf", "open-preview-pdf.png"}, {"جدول.csv", "open-preview-csv.png"}, {"b.jpg", "open-gallery.png"}};
    // The docx case runs only when soffice is on PATH.
    if (std::system("command -v soffice >/dev/null") == 0) {
        ASSERT_TRUE(testsupport::makeDocx(documents + "/letter.docx", "رسالة\nA letter converted for the preview."));
        shots.push_back({"letter.docx", "open-preview-docx.png"});
    }
    for (const auto& [name, shot] : shots) {
        tap(name);
        auto p = preview();
        ASSERT_TRUE(p) << name;
        // Waits past both none and converting, allowing 120 seconds for a conversion.
        ASSERT_TRUE(runMainQueueUntil(
            [&] {
                return p->shownKind() != PreviewController::Kind::none &&
                       p->shownKind() != PreviewController::Kind::converting;
            },
            120s))
            << name;
        // Lets the shown content paint before the window is grabbed.
        platform::ui::testkit::runMainQueueFor(200ms);
        EXPECT_TRUE(grabToPng(window.get(), shotPath(shot)));
        tab->dismissViewControllerAnimated(false);
        runMainQueueUntil([&] { return !presented(); });
    }
}

}  // namespace
