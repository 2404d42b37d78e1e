// The file browser's edits in a window: edit mode and its buttons, delete, new folder, rename with
// its name guard, the swipe buttons, and the folder picker that copies and moves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "browser/file_fixture.h"
#include "browser/folder_picker_view_controller.h"
#include "browser/kt_downloaded_cell.h"
#include "browser/kt_downloaded_view_controller.h"
#include "browser_fixture.h"
#include "foundation/kt_utility.h"
#include "platform/dispatch/worker.h"
#include "platform/store/user_defaults.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/index_path.h"
#include "platform/ui/look.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/testing.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

namespace fs = std::filesystem;
using browser::FolderPickerViewController;
using browser::KTDownloadedCell;
using browser::KTDownloadedViewController;
using browsertest::exists;
using browsertest::makeFile;
using platform::ui::AlertController;
using platform::ui::IndexPath;
using platform::ui::ProgressOverlay;
using platform::ui::testkit::runMainQueueUntil;
using namespace std::chrono_literals;

namespace {

// Shows the browser the way the app does, inside a tab bar over a navigation controller in a
// window. Its helpers find rows by file name, act on the presented alert and walk the presented
// folder picker.
class EditingScreen : public testing::Test {
protected:
    void SetUp() override {
        documents = browsertest::freshDocuments();
        // Without a saved key the listing uses its default order, which the tests' name prefixes
        // such as "1 ", "2 " and "3 " rely on.
        platform::UserDefaults::standard().removeObjectForKey("kSavedSortingOrder");
        ProgressOverlay::setDisplayDuration(600000);  // results stay up until the next one
    }
    // Overlay and animation state are module-wide, so they are reset here for the next test. The
    // objects are released from the window inward, the reverse of the order open builds them.
    void TearDown() override {
        ProgressOverlay::dismiss();
        platform::ui::setAnimationsEnabled(false);
        window.reset();
        tabs.reset();
        nav.reset();
        root.reset();
    }
    // The animation switch is set before anything is shown, so the first appearance already
    // follows it. An ASSERT inside a void helper returns only from the helper, so a test that
    // calls open keeps running after a failed wait.
    void open(bool animated = false) {
        platform::ui::setAnimationsEnabled(animated);
        storyboard = platform::ui::Storyboard::create();
        browser::registerBrowserScenes(*storyboard);
        root = storyboard->instantiate<KTDownloadedViewController>(KTDownloadedViewController::kSceneIdentifier);
        nav = std::make_shared<platform::ui::NavigationController>(root);
        tabs = std::make_shared<platform::ui::TabBarController>();
        tabs->setViewControllers({nav});
        window = std::make_unique<platform::ui::Window>();
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        ASSERT_TRUE(
            runMainQueueUntil([&] { return root->appearanceState() == platform::ui::AppearanceState::appeared; }));
    }
    // A row index is the position in filesArray, read as row N of section 0. The result -1 means
    // the name is not listed, and tests use it to check that a removal or rename took effect.
    int rowOf(const std::string& name) {
        for (std::size_t i = 0; i < root->filesArray.size(); ++i)
            if (root->filesArray[i]->fileName() == name) return static_cast<int>(i);
        return -1;
    }
    void tapRow(const std::string& name) {
        // The check comes first so that an unknown name fails here instead of tapping row -1.
        ASSERT_GE(rowOf(name), 0) << name;
        root->tblViewFiles->tapRowAtIndexPath(IndexPath::forRow(rowOf(name), 0));
    }
    KTDownloadedCell* cellOf(const std::string& name) {
        const int row = rowOf(name);
        if (row < 0) return nullptr;
        // Scrolls the row into view before asking for its cell. An unknown name returns nullptr
        // without scrolling.
        root->tblViewFiles->scrollToRowAtIndexPath(IndexPath::forRow(row, 0), platform::ui::ScrollPosition::middle,
                                                   false);
        return static_cast<KTDownloadedCell*>(root->tblViewFiles->cellForRowAtIndexPath(IndexPath::forRow(row, 0)));
    }
    std::shared_ptr<AlertController> alert() {
        // The dynamic cast gives null when nothing is presented or when the presented controller
        // is the picker's navigation controller. Likewise, picker() below gives null while an
        // alert is up.
        return std::dynamic_pointer_cast<AlertController>(root->presentedViewController());
    }
    std::vector<std::string> actionTitles() {
        std::vector<std::string> titles;
        if (auto a = alert())
            for (const auto& action : a->actions()) titles.push_back(action->title());
        return titles;
    }
    platform::ui::TextField* field() {
        auto a = alert();
        // Gives the first text field of the open prompt. It is null when no alert is open or when
        // the alert, such as the delete sheet, has no field.
        return a && !a->textFields().empty() ? a->textFields().front() : nullptr;
    }
    void setEditMode(bool on) {
        // Taps only when the state differs, so asking twice for the same mode taps once.
        if (root->tblViewFiles->isEditing() != on) root->btnEdit->tap();
    }
    // In the rename and new-folder prompts the confirm button is the last action, so this reads
    // whether confirming is allowed. It is false when no alert is open.
    bool lastActionEnabled() { return alert() && alert()->actions().back()->isEnabled(); }
    void swipe(const std::string& name, int button) {
        auto* cell = cellOf(name);
        ASSERT_TRUE(cell) << name;
        // The button index follows the tests' use: 0 renames, 1 moves and 2 copies.
        ASSERT_TRUE(cell->tapSwipeButton(button));
    }
    // Renames through the row's swipe button and the prompt; the text the prompt offered.
    std::string rename(const std::string& name, const std::string& typed) {
        swipe(name, 0);
        auto* f = field();
        // This marker never matches an offered name, so a missing prompt shows up in the caller's
        // EXPECT and nothing gets typed.
        if (!f) return "(no prompt)";
        const std::string offered = f->text();
        // The field opens prefilled with the offered name, and typing without clearing would
        // append to it.
        f->clearAsUser();
        f->typeText(typed);
        EXPECT_TRUE(alert()->tapAction("اعادة تسمية"));
        return offered;
    }
    void createFolder(const std::string& typed) {
        root->createFolderBarButtonTapped(*root->btnEdit);
        ASSERT_TRUE(field());
        // Unlike rename, the new-folder field opens empty, so no clearing is needed before typing.
        field()->typeText(typed);
        ASSERT_TRUE(alert()->tapAction("انشاء"));
    }
    bool waitForOverlay(ProgressOverlay::State state) {
        // Waits up to 20 s for exactly this state and returns false on timeout.
        return runMainQueueUntil([&] { return ProgressOverlay::state() == state; }, 20s);
    }
    std::shared_ptr<platform::ui::NavigationController> picker() {
        return std::dynamic_pointer_cast<platform::ui::NavigationController>(root->presentedViewController());
    }
    std::shared_ptr<FolderPickerViewController> pickerLevel() {
        auto p = picker();
        return p ? std::dynamic_pointer_cast<FolderPickerViewController>(p->topViewController()) : nullptr;
    }
    // Walks the picker down through the named folders, one level each.
    void pickerOpen(const std::vector<std::string>& folders) {
        // Finds the folder's row on the current level (the last match wins) and taps it. It then
        // waits until a different level is on top, so the next name is looked up one level deeper.
        for (const auto& folder : folders) {
            auto level = pickerLevel();
            ASSERT_TRUE(level);
            int row = -1;
            for (std::size_t i = 0; i < level->filesArray.size(); ++i)
                if (level->filesArray[i]->fileName() == folder) row = static_cast<int>(i);
            ASSERT_GE(row, 0) << folder;
            level->tblViewFiles->tapRowAtIndexPath(IndexPath::forRow(row, 0));
            ASSERT_TRUE(runMainQueueUntil([&] { return pickerLevel() != level; }));
        }
    }
    // Done on the current level; waits for the overlay's result.
    ProgressOverlay::State pickerDone() {
        auto level = pickerLevel();
        EXPECT_TRUE(level);
        if (!level) return ProgressOverlay::State::hidden;
        // Clears any success or error left from an earlier step; otherwise the wait below would
        // end at once on the stale state.
        ProgressOverlay::dismiss();
        level->btnDone->tap();
        runMainQueueUntil(
            [&] {
                return ProgressOverlay::state() == ProgressOverlay::State::success ||
                       ProgressOverlay::state() == ProgressOverlay::State::error;
            },
            20s);
        // After a 20 s timeout this returns whatever other state the overlay is in.
        return ProgressOverlay::state();
    }

    std::string documents;
    std::shared_ptr<platform::ui::Storyboard> storyboard;
    // The fixture keeps the browser and its containers alive between helper calls; TearDown
    // releases them.
    std::shared_ptr<KTDownloadedViewController> root;
    std::shared_ptr<platform::ui::NavigationController> nav;
    std::shared_ptr<platform::ui::TabBarController> tabs;
    std::unique_ptr<platform::ui::Window> window;
};

}  // namespace

TEST_F(EditingScreen, EditModeFollowsTheSelection) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) makeFile(documents + "/" + name, 1);
    open();
    EXPECT_EQ(root->btnEdit->image().name(), "icon_edit");
    ASSERT_TRUE(root->btnEdit->tap());
    EXPECT_TRUE(root->tblViewFiles->isEditing());
    EXPECT_TRUE(root->navDrawer->isVisible());
    EXPECT_EQ(root->btnEdit->image().name(), "icon_done");
    EXPECT_EQ(root->title(), "قم بتأشير الملفات");
    // With nothing selected, copy, move (btnPaste) and delete are all disabled.
    for (const auto& button : {root->btnCopy, root->btnPaste, root->btnDelete}) EXPECT_FALSE(button->isEnabled());

    tapRow("a.txt");
    tapRow("c.txt");
    EXPECT_EQ(root->title(), "2 ملف تم تأشيرة ");
    for (const auto& button : {root->btnCopy, root->btnPaste, root->btnDelete}) EXPECT_TRUE(button->isEnabled());
    // In edit mode a tap on a selected row deselects it, so the count falls from 2 to 1.
    tapRow("a.txt");
    EXPECT_EQ(root->title(), "1 ملف تم تأشيرة ");
    tapRow("c.txt");
    // When the selection is back to zero, the three buttons are disabled again.
    for (const auto& button : {root->btnCopy, root->btnPaste, root->btnDelete}) EXPECT_FALSE(button->isEnabled());

    ASSERT_TRUE(root->btnEdit->tap());
    EXPECT_FALSE(root->tblViewFiles->isEditing());
    EXPECT_FALSE(root->navDrawer->isVisible());
    EXPECT_EQ(root->btnEdit->image().name(), "icon_edit");
    EXPECT_EQ(root->title(), "الملفات");

    // Leaving the screen ends edit mode.
    root->btnEdit->tap();
    // Pushing another controller hides the browser. The wait is for the drawer to go, and only
    // then is edit mode checked.
    nav->pushViewController(std::make_shared<platform::ui::ViewController>(), false);
    ASSERT_TRUE(runMainQueueUntil([&] { return !root->navDrawer->isVisible(); }));
    EXPECT_FALSE(root->tblViewFiles->isEditing());
    EXPECT_EQ(root->btnEdit->image().name(), "icon_edit");
}

TEST_F(EditingScreen, DeleteAsksWithTheCountAndItsWord) {
    for (const char* name : {"a.txt", "b.txt"}) makeFile(documents + "/" + name, 1);
    open();
    root->btnEdit->tap();
    tapRow("a.txt");
    ASSERT_TRUE(root->btnDelete->tap());
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->preferredStyle(), platform::ui::AlertControllerStyle::actionSheet);
    EXPECT_FALSE(alert()->alertTitle());
    // The sheet's actions come in the order cancel, then delete. The word follows the count: one
    // selected gives "ملف", two give "ملفات".
    EXPECT_EQ(actionTitles(), (std::vector<std::string>{"الغاء", "مسح 1 ملف"}));
    EXPECT_EQ(alert()->actions()[1]->style(), platform::ui::AlertActionStyle::destructive);
    ASSERT_TRUE(alert()->tapAction("الغاء"));
    tapRow("b.txt");
    root->btnDelete->tap();
    EXPECT_EQ(actionTitles(), (std::vector<std::string>{"الغاء", "مسح 2 ملفات"}));
    alert()->tapAction("الغاء");
    // A cancelled sheet removes nothing.
    EXPECT_TRUE(exists(documents + "/a.txt"));
}

// The second of three cannot be removed: the first goes, the second and third stay, the second's
// error is shown, edit mode ends and the folder is listed again.
TEST_F(EditingScreen, DeleteStopsAtTheFirstFailure) {
    makeFile(documents + "/1 first.txt", 1);
    makeFile(documents + "/2 locked/inside.txt", 1);
    makeFile(documents + "/3 third.txt", 1);
    // The immutable file inside "2 locked" keeps that folder from being removed. Where the
    // attribute cannot be set, the test is skipped.
    browsertest::Immutable locked(documents + "/2 locked/inside.txt");
    if (!locked.isSet()) GTEST_SKIP() << "no immutable attribute here";
    open();
    root->btnEdit->tap();
    tapRow("1 first.txt");
    tapRow("2 locked");
    tapRow("3 third.txt");
    root->btnDelete->tap();
    ASSERT_TRUE(alert()->tapAction("مسح 3 ملفات"));
    ASSERT_TRUE(waitForOverlay(ProgressOverlay::State::error));
    // The status is the system's error text for the failed removal, untranslated.
    EXPECT_EQ(ProgressOverlay::status(), "Operation not permitted");
    EXPECT_FALSE(exists(documents + "/1 first.txt"));
    EXPECT_TRUE(exists(documents + "/2 locked/inside.txt"));
    EXPECT_TRUE(exists(documents + "/3 third.txt"));
    EXPECT_FALSE(root->tblViewFiles->isEditing());
    EXPECT_FALSE(root->navDrawer->isVisible());
    // Two rows remain: "2 locked" and "3 third.txt". The third was never tried.
    EXPECT_EQ(root->filesArray.size(), 2u);
    EXPECT_EQ(rowOf("1 first.txt"), -1);

    // Without a failure, the overlay shows success.
    root->btnEdit->tap();
    tapRow("3 third.txt");
    root->btnDelete->tap();
    alert()->tapAction("مسح 1 ملف");
    ASSERT_TRUE(waitForOverlay(ProgressOverlay::State::success));
    EXPECT_FALSE(exists(documents + "/3 third.txt"));
}

TEST_F(EditingScreen, TheNameGuardFollowsTheTrimmedText) {
    makeFile(documents + "/a.mp4", 1);
    open();
    for (const bool renaming : {false, true}) {
        SCOPED_TRACE(renaming ? "rename" : "new folder");
        if (renaming)
            swipe("a.mp4", 0);
        else
            root->createFolderBarButtonTapped(*root->btnEdit);
        ASSERT_TRUE(field());
        // An untouched prompt allows confirming; this holds for an empty new-folder field too.
        EXPECT_TRUE(lastActionEnabled());  // enabled until the first edit
        field()->typeText("n");
        EXPECT_TRUE(lastActionEnabled());
        field()->clearAsUser();
        EXPECT_FALSE(lastActionEnabled());
        // Three spaces trim to an empty name, so confirming stays off.
        field()->typeText("   ");
        EXPECT_FALSE(lastActionEnabled());
        // The text is now "   x", which trims to "x", so confirming comes back on.
        field()->typeText("x");
        EXPECT_TRUE(lastActionEnabled());
        EXPECT_EQ(field()->autocorrectionType(), platform::ui::AutocorrectionType::no);
        EXPECT_EQ(field()->autocapitalizationType(), platform::ui::AutocapitalizationType::none);
        alert()->tapAction("الغاء");
    }
    // An empty name for a new folder names the folder itself, which exists.
    root->createFolderBarButtonTapped(*root->btnEdit);
    EXPECT_EQ(alert()->alertTitle(), "مجلد جديد");
    EXPECT_EQ(alert()->message(), "يرجى ادخال اسم المجلد");
    // The guard has not run yet, so create is still enabled. The empty name then names Documents
    // itself, which is reported as a taken folder name.
    ASSERT_TRUE(alert()->tapAction("انشاء"));
    EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::error);
    EXPECT_EQ(ProgressOverlay::status(), "اسم المجلد مستخدم");
}

TEST_F(EditingScreen, RenameKeepsTheLastExtension) {
    makeFile(documents + "/a.mp4", 1);
    makeFile(documents + "/README", 1);
    makeFile(documents + "/x.tar.gz", 1);
    fs::create_directories(documents + "/my.folder");
    fs::create_directories(documents + "/dir");
    makeFile(documents + "/taken.txt", 1);
    makeFile(documents + "/other.txt", 1);
    open();
    // For a file, the prompt offers the name without its last extension, and the typed name gets
    // that extension back: "x.tar.gz" offers "x.tar" and "y" becomes "y.gz". Names without a dot,
    // and folders, are offered whole and keep what was typed.
    const struct {
        std::string name, offered, typed, result;
    } cases[] = {
        {"a.mp4", "a", "b", "b.mp4"},       {"README", "README", "NOTES", "NOTES"},
        {"x.tar.gz", "x.tar", "y", "y.gz"}, {"my.folder", "my.folder", "your.folder", "your.folder"},
        {"dir", "dir", "b", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rename(c.name, c.typed), c.offered);
        EXPECT_FALSE(exists(documents + "/" + c.name));
        EXPECT_TRUE(exists(documents + "/" + c.result));
        EXPECT_GE(rowOf(c.result), 0);
        EXPECT_EQ(rowOf(c.name), -1);
    }
    // No prompt is left open after the renames.
    EXPECT_EQ(alert(), nullptr);
    // "taken" plus ".txt" collides with taken.txt. The rename is refused, and taken.txt still
    // holds the single byte makeFile wrote.
    rename("other.txt", "taken");
    EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::error);
    EXPECT_EQ(ProgressOverlay::status(), "اسم الملف مستخدم");
    EXPECT_EQ(browsertest::readFile(documents + "/taken.txt"), "x");
    EXPECT_TRUE(exists(documents + "/other.txt"));
}

TEST_F(EditingScreen, ANewFolderTogglesEditModeAndIsHighlighted) {
    open();
    createFolder("first");
    EXPECT_TRUE(fs::is_directory(documents + "/first"));
    EXPECT_TRUE(root->tblViewFiles->isEditing());  // made outside edit mode: edit mode starts
    createFolder("second");
    EXPECT_TRUE(fs::is_directory(documents + "/second"));
    EXPECT_FALSE(root->tblViewFiles->isEditing());  // made in edit mode: edit mode ends
    // The new folder's row is selected only some time later, so the test waits up to 10 s for it.
    ASSERT_TRUE(runMainQueueUntil(
        [&] {
            const auto selected = root->tblViewFiles->indexPathForSelectedRow();
            return selected && selected->row == rowOf("second");
        },
        10s));
    // A name already in use is refused, and edit mode stays as it was.
    createFolder("second");
    EXPECT_EQ(ProgressOverlay::status(), "اسم المجلد مستخدم");
    EXPECT_FALSE(root->tblViewFiles->isEditing());
}

// Names that are not one path component would reach other folders: they are refused and nothing
// changes.
TEST_F(EditingScreen, NamesThatReachElsewhereAreRefused) {
    fs::create_directories(documents + "/a");
    makeFile(documents + "/file.txt", 1);
    open();
    for (const std::string typed : {"a/b", "..", "../../escaped", "../escaped"}) {
        SCOPED_TRACE(typed);
        // Each attempt starts from a hidden overlay, so the status read afterwards belongs to this
        // attempt.
        ProgressOverlay::dismiss();
        createFolder(typed);
        EXPECT_EQ(ProgressOverlay::status(), "اسم غير صالح");
        ProgressOverlay::dismiss();
        // The same names are tried as a rename of folder "a", which must stay in place.
        rename("a", typed);
        EXPECT_EQ(ProgressOverlay::status(), "اسم غير صالح");
    }
    root->createFolderBarButtonTapped(*root->btnEdit);
    alert()->tapAction("الغاء");
    // Building the string with an explicit length of 3 keeps the NUL byte; the C-string
    // constructor would stop at it and give "x".
    root->createNewFolder(std::string("x\0y", 3));
    EXPECT_EQ(ProgressOverlay::status(), "اسم غير صالح");
    EXPECT_TRUE(browsertest::namesIn(documents + "/a").empty());
    EXPECT_EQ(browsertest::namesIn(documents), (std::vector<std::string>{"a", "file.txt"}));
    // Checks outside Documents, where "../escaped" would have landed.
    EXPECT_FALSE(exists(KTUtility::baseFilePath() + "/../escaped"));
    EXPECT_FALSE(root->tblViewFiles->isEditing());
}

// A re-sort redraws the rows: each swipe button acts on the record its cell shows when tapped,
// and an open rename prompt keeps the record it was opened for.
TEST_F(EditingScreen, SwipeButtonsActOnTheRowTheyShow) {
    for (const char* name : {"b.txt", "c.txt", "d.txt"}) makeFile(documents + "/" + name, 1);
    open();
    // The cell is taken while it shows c.txt. After the re-sort the same cell may show another
    // record, and the copy must act on that record.
    auto* cell = cellOf("c.txt");
    ASSERT_TRUE(cell);
    makeFile(documents + "/a.txt", 1);
    root->filesArray.push_back(std::make_shared<KTFileModel>(documents, "a.txt"));
    root->sortArrayForObject();
    // The title is read after the re-sort, so the expectation follows whatever record the cell now
    // shows.
    const std::string shown = cell->lblTitle->text();
    ASSERT_TRUE(cell->tapSwipeButton(2));  // copy
    ASSERT_TRUE(pickerLevel());
    ASSERT_TRUE(pickerLevel()->selectedFiles);
    ASSERT_EQ(pickerLevel()->selectedFiles->size(), 1u);
    EXPECT_EQ(pickerLevel()->selectedFiles->front()->fileName(), shown);
    EXPECT_TRUE(pickerLevel()->isCopying);
    // The picker's left bar button cancels it without any file work.
    pickerLevel()->navigationItem().leftBarButtonItem()->tap();
    ASSERT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }));

    swipe("c.txt", 0);
    makeFile(documents + "/a0.txt", 1);
    root->filesArray.push_back(std::make_shared<KTFileModel>(documents, "a0.txt"));
    // Before: a, b, c, d. After adding a0: a, a0, b, c, d. Row 2 now holds b.txt, and b.txt must
    // survive the rename.
    root->sortArrayForObject();  // c.txt moves one row down while the prompt is open
    field()->clearAsUser();
    field()->typeText("renamed");
    alert()->tapAction("اعادة تسمية");
    EXPECT_TRUE(exists(documents + "/renamed.txt"));
    EXPECT_FALSE(exists(documents + "/c.txt"));
    EXPECT_TRUE(exists(documents + "/b.txt"));
}

// The prompts take typing as they open, as a user meets them (animations on): keys go to the
// window, not to a field picked out by the test; Return confirms.
TEST_F(EditingScreen, PromptsTakeTypingAndReturnConfirms) {
    using platform::ui::testkit::pressKeyInWindow;
    using platform::ui::testkit::typeIntoWindow;
    makeFile(documents + "/تقرير.pdf", 1);
    // Animations on, so keys arrive while the prompt is still fading in, as they would for a user.
    open(true);
    QWidget* window = root->view()->window();

    swipe("تقرير.pdf", 0);
    ASSERT_TRUE(field());
    ASSERT_TRUE(typeIntoWindow(window, " 2"));  // after the offered name
    ASSERT_TRUE(pressKeyInWindow(window, Qt::Key_Return));
    // The extension is kept, so the typed " 2" lands before ".pdf".
    EXPECT_TRUE(runMainQueueUntil([&] { return exists(documents + "/تقرير 2.pdf"); }));
    ASSERT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }));

    root->createFolderBarButtonTapped(*root->btnEdit);
    ASSERT_TRUE(field());
    ASSERT_TRUE(typeIntoWindow(window, "صور الرحلة"));
    // A screenshot is taken only when the environment variable names a folder.
    if (const char* dir = std::getenv("PELLAMO_SCREENSHOT_DIR")) {
        platform::ui::testkit::runMainQueueFor(500ms);  // the prompt has faded in
        EXPECT_TRUE(platform::ui::testkit::grabToPng(window, std::string(dir) + "/new-folder-prompt-typed.png"));
    }
    ASSERT_TRUE(pressKeyInWindow(window, Qt::Key_Return));
    EXPECT_TRUE(runMainQueueUntil([&] { return fs::is_directory(documents + "/صور الرحلة"); }));
    EXPECT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }));
}

TEST_F(EditingScreen, ThePickerWalksTheTreeAndCancels) {
    fs::create_directories(documents + "/Folder/Empty");
    makeFile(documents + "/Folder/inner.txt", 1);
    makeFile(documents + "/one.txt", 1);
    makeFile(documents + "/two.txt", 1);
    open();
    // Button 1 is move; the picker opens at Documents.
    swipe("one.txt", 1);  // move
    auto first = pickerLevel();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isCopying);
    EXPECT_EQ(first->navigationItem().prompt(), "نقل 1 ملف");
    EXPECT_EQ(first->title(), "اختيار المسار");
    EXPECT_EQ(first->navigationItem().leftBarButtonItem()->image().name(), "icon_cross");
    // The first level lists Folder, one.txt and two.txt: files appear in the picker, not only
    // folders.
    EXPECT_EQ(first->filesArray.size(), 3u);  // files are listed too
    EXPECT_EQ(first->tblViewFiles->numberOfRowsInSection(0), 3);

    pickerOpen({"Folder"});
    auto second = pickerLevel();
    EXPECT_EQ(second->title(), "Folder");
    EXPECT_EQ(second->navigationItem().prompt(), "نقل 1 ملف");
    // Only the first level has the cancel button and holds the selection; deeper levels have
    // neither.
    EXPECT_FALSE(second->navigationItem().leftBarButtonItem());
    EXPECT_FALSE(second->selectedFiles);
    EXPECT_EQ(second->tblViewFiles->numberOfRowsInSection(0), 2);
    // A tap on a file opens nothing.
    second->tblViewFiles->tapRowAtIndexPath(
        IndexPath::forRow(second->filesArray[0]->fileName() == "inner.txt" ? 0 : 1, 0));
    EXPECT_EQ(pickerLevel(), second);
    pickerOpen({"Empty"});
    EXPECT_TRUE(pickerLevel()->tblViewFiles->isEmptyListVisible());
    EXPECT_EQ(pickerLevel()->tblViewFiles->emptyListTitle(), "لا يوجد مجلدات");
    EXPECT_EQ(pickerLevel()->tblViewFiles->emptyListBackgroundColour(), platform::ui::look::white());

    // Cancel lives on the first level, so the test returns there first. Cancelling moves nothing
    // and shows no overlay.
    picker()->popToRootViewControllerAnimated(false);
    first->navigationItem().leftBarButtonItem()->tap();
    ASSERT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }));
    EXPECT_TRUE(exists(documents + "/one.txt"));
    EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::hidden);

    setEditMode(true);
    tapRow("one.txt");
    tapRow("two.txt");
    tapRow("Folder");
    root->btnCopy->tap();
    // Three selected entries, copied, give the prompt "نسخ 3 ملفات".
    EXPECT_EQ(pickerLevel()->navigationItem().prompt(), "نسخ 3 ملفات");
    EXPECT_EQ(pickerLevel()->selectedFiles->size(), 3u);
}

// Done on the level of a selected folder, or below it, refuses everything, also the entries that
// would be fine; the picker stays open.
TEST_F(EditingScreen, DoneInsideAnEntryRefusesTheWholeOperation) {
    makeFile(documents + "/Folder/Sub/deep.txt", 1);
    makeFile(documents + "/fine.txt", 1);
    open();
    for (const bool copying : {true, false}) {
        // Runs each of copy and move at two depths: inside the selected Folder and one level below
        // it.
        for (const std::vector<std::string>& walk : {std::vector<std::string>{"Folder"}, {"Folder", "Sub"}}) {
            SCOPED_TRACE(std::string(copying ? "copy " : "move ") + walk.back());
            setEditMode(true);
            tapRow("fine.txt");
            tapRow("Folder");
            // btnPaste starts a move.
            copying ? root->btnCopy->tap() : root->btnPaste->tap();
            pickerOpen(walk);
            EXPECT_EQ(pickerDone(), ProgressOverlay::State::error);
            // The message differs for copy and for move.
            EXPECT_EQ(ProgressOverlay::status(), copying ? "لا يمكن نسخ داخل  نفسة" : "لا يمكن النقل داخل نفسة");
            EXPECT_TRUE(picker());
            // Refusing the whole operation also spares fine.txt, which alone would have been
            // allowed.
            EXPECT_EQ(browsertest::namesIn(documents + "/Folder/Sub"), std::vector<std::string>{"deep.txt"});
            EXPECT_TRUE(exists(documents + "/fine.txt"));
            picker()->popToRootViewControllerAnimated(false);
            // Cancel is called directly on the first level, with btnDone passed as the sender.
            pickerLevel()->cancelBarButtonTapped(*pickerLevel()->btnDone);
            ASSERT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }));
        }
    }
}

TEST_F(EditingScreen, DoneCopiesAndMovesUnderFreeNamesAndCloses) {
    makeFile(documents + "/Folder/a.txt", 1);
    makeFile(documents + "/Folder/a(1).txt", 1);
    makeFile(documents + "/a.txt", 3);
    makeFile(documents + "/clip.mp4", 1);
    open();
    // A folder copied into its own parent, a file into a folder holding a.txt and a(1).txt.
    root->btnEdit->tap();
    tapRow("Folder");
    tapRow("a.txt");
    root->btnCopy->tap();
    EXPECT_EQ(pickerLevel()->navigationItem().prompt(), "نسخ 2 ملفات");
    // Done on the first level copies into Documents itself, where both names are taken. Folder
    // becomes Folder(1) and a.txt becomes a(1).txt.
    EXPECT_EQ(pickerDone(), ProgressOverlay::State::success);
    ASSERT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }));
    // Inside the copied folder the names are unchanged, so the inner a(1).txt keeps its name.
    EXPECT_TRUE(exists(documents + "/Folder(1)/a(1).txt"));
    // a(1).txt holds the three bytes of the top-level a.txt, not the one byte of Folder/a.txt.
    EXPECT_EQ(browsertest::readFile(documents + "/a(1).txt"), "xxx");
    // The browser lists its folder again when it is back on view.
    ASSERT_TRUE(runMainQueueUntil([&] { return rowOf("Folder(1)") >= 0 && rowOf("a(1).txt") >= 0; }));

    swipe("a.txt", 2);  // copy into Folder
    pickerOpen({"Folder"});
    EXPECT_EQ(pickerDone(), ProgressOverlay::State::success);
    // Folder already holds a.txt and a(1).txt, so the copy takes the next count, a(2).txt.
    EXPECT_EQ(browsertest::readFile(documents + "/Folder/a(2).txt"), "xxx");

    // A file moved into its own folder takes its counted name.
    ASSERT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }));
    swipe("clip.mp4", 1);
    EXPECT_EQ(pickerDone(), ProgressOverlay::State::success);
    EXPECT_FALSE(exists(documents + "/clip.mp4"));
    // Moving clip.mp4 into its own folder meets its own name, so it is counted to clip(1).mp4 and
    // the original goes.
    EXPECT_TRUE(exists(documents + "/clip(1).mp4"));
}

TEST_F(EditingScreen, AFullDiskInTheMiddleShowsTheLastErrorAfterTheRest) {
    // A 1 MiB tmpfs under Documents. It is skipped where it cannot be mounted.
    browsertest::Tmpfs small(documents + "/Small", "1m");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs: " << small.error();
    makeFile(documents + "/1.txt", 10);
    // 2 << 20 is 2 MiB, more than the tmpfs holds, while the two 10-byte files fit.
    makeFile(documents + "/2 big.bin", 2 << 20);
    makeFile(documents + "/3.txt", 10);
    open();
    root->btnEdit->tap();
    for (const char* name : {"1.txt", "2 big.bin", "3.txt"}) tapRow(name);
    root->btnCopy->tap();
    pickerOpen({"Small"});
    EXPECT_EQ(pickerDone(), ProgressOverlay::State::error);
    // The copy goes on past the failed file, then shows its error wrapped in the Unicode isolate
    // marks U+2068 and U+2069.
    EXPECT_EQ(ProgressOverlay::status(), "\u2068No space left on device\u2069");
    ASSERT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }));
    EXPECT_EQ(browsertest::namesIn(documents + "/Small"), (std::vector<std::string>{"1.txt", "3.txt"}));
}

// A move to another file system whose original cannot be removed afterwards: the copy stays, and
// the overlay says that the entry was copied, drawn in its own direction.
TEST_F(EditingScreen, AMoveWhoseOriginalCannotBeRemovedSaysTheEntryWasCopied) {
    browsertest::Tmpfs other(documents + "/Other", "1m");
    if (!other.mounted()) GTEST_SKIP() << "no tmpfs: " << other.error();
    makeFile(documents + "/album/locked.jpg", 10);
    browsertest::Immutable locked(documents + "/album/locked.jpg");
    if (!locked.isSet()) GTEST_SKIP() << "no immutable attribute here";
    open();
    // Moving to another file system copies first and then removes the original. The immutable file
    // makes that removal fail.
    swipe("album", 1);  // move
    pickerOpen({"Other"});
    EXPECT_EQ(pickerDone(), ProgressOverlay::State::error);
    EXPECT_EQ(ProgressOverlay::status(),
              "\u2068“\u2068album\u2069” was copied, but the original could not be removed: "
              "Operation not permitted\u2069");
    ASSERT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }));
    EXPECT_EQ(browsertest::namesIn(documents + "/Other/album"), std::vector<std::string>{"locked.jpg"});
    // The copy stays in Other and the original stays in place.
    EXPECT_TRUE(exists(documents + "/album/locked.jpg"));
}

// The application's end during a long copy: the copy stops at its next step, within a second,
// and leaves neither its hidden temporary nor a half-written file under a real name.
TEST_F(EditingScreen, TheApplicationsEndStopsALongCopyAndLeavesNothing) {
    const std::string big = documents + "/big.bin";
    makeFile(big, 0);
    // 2 << 30 is 2 GiB. truncate makes the file sparse, so it is created at once while the copy
    // still has every byte to write.
    ASSERT_EQ(::truncate(big.c_str(), off_t{2} << 30), 0);  // sparse; the copy writes every byte
    open();
    swipe("big.bin", 2);  // copy, into the same folder
    ASSERT_TRUE(pickerLevel());
    pickerLevel()->btnDone->tap();
    auto temporaries = [&] {
        int n = 0;
        // rfind(prefix, 0) only matches at position 0, so this counts names that start with
        // ".pellamo-".
        for (const auto& name : browsertest::namesIn(documents)) n += name.rfind(".pellamo-", 0) == 0;
        return n;
    };
    const bool underWay = runMainQueueUntil([&] { return temporaries() > 0; }, 20s);
    // If no temporary ever appeared and the copy already succeeded, the file system copied by
    // sharing blocks and there is nothing to interrupt.
    if (!underWay && ProgressOverlay::state() == ProgressOverlay::State::success)
        GTEST_SKIP() << "the copy ended at once (shared blocks)";
    ASSERT_TRUE(underWay);

    const auto start = std::chrono::steady_clock::now();
    // joinAll is how the application's end is reached here; the copy must notice it and return
    // within a second.
    platform::dispatch::Worker::joinAll();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(temporaries(), 0);
    EXPECT_FALSE(exists(documents + "/big(1).bin"));
}

// With animations on, a closed sheet or prompt is released when its closing animation ends; the
// picker opens and closes over the browser afterwards.
TEST_F(EditingScreen, ClosedSheetsAndPromptsGoAwayWithAnimationsOn) {
    makeFile(documents + "/a.txt", 1);
    open(true);
    setEditMode(true);
    tapRow("a.txt");
    root->btnDelete->tap();
    ASSERT_TRUE(runMainQueueUntil(
        [&] { return alert() && alert()->appearanceState() == platform::ui::AppearanceState::appeared; }));
    // The weak pointer does not keep the sheet alive, so its expiry shows that the closing
    // animation released it.
    std::weak_ptr<AlertController> sheet = alert();
    alert()->tapAction("الغاء");
    ASSERT_TRUE(runMainQueueUntil([&] { return sheet.expired(); }, 10s));
    root->btnCopy->tap();
    ASSERT_TRUE(runMainQueueUntil(
        [&] { return pickerLevel() && pickerLevel()->appearanceState() == platform::ui::AppearanceState::appeared; }));
    pickerLevel()->navigationItem().leftBarButtonItem()->tap();
    ASSERT_TRUE(runMainQueueUntil([&] { return !root->presentedViewController(); }, 10s));
    root->createFolderBarButtonTapped(*root->btnEdit);
    // The same check for the new-folder prompt, which opens after the picker has closed.
    sheet = alert();
    ASSERT_TRUE(runMainQueueUntil(
        [&] { return alert() && alert()->appearanceState() == platform::ui::AppearanceState::appeared; }));
    alert()->tapAction("الغاء");
    ASSERT_TRUE(runMainQueueUntil([&] { return sheet.expired(); }, 10s));
    // Gives any late callbacks from the closed prompts time to run. None of them may act on a.txt.
    platform::ui::testkit::runMainQueueFor(300ms);
    EXPECT_TRUE(exists(documents + "/a.txt"));
}
