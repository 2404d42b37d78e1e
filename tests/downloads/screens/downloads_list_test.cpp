// The downloads list in a window over a scripted background session: the row action sheets, the
// reports of the download manager (rows, alerts, the finished sequence), queue mode with its
// popover, the empty-list placeholder and the interstitial that a finished download makes due.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "downloads/engine/scripted_session.h"
#include "downloads/screens/list_test_support.h"
#include "downloads/screens/queue_setting_pop_over_view_controller.h"
#include "foundation/constants.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/ads/interstitial.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/url_errors.h"
#include "platform/store/notification_center.h"
#include "platform/store/user_defaults.h"
#include "platform/system/local_notification.h"
#include "platform/ui/application.h"
#include "platform/ui/application_state.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/index_path.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/view_tag.h"
#include "player/interstitial_presenter.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using platform::ui::AlertActionStyle;
using platform::ui::IndexPath;
using platform::ui::testkit::runMainQueueUntil;
using screenstest::CountingCell;

namespace {

// Every download made by add() uses this link; its link check is answered through checks() and its
// transfer through session, both by hand.
constexpr char kLink[] = "http://127.0.0.1:9/a.pdf";
using Statuses = std::vector<TaskStatus>;

// The description is what the failure alert shows as its message and what the console line about
// the failed download ends with.
platform::Error transferError() {
    return platform::Error(platform::kURLErrorDomain, platform::net::kURLErrorTimedOut, "transfer error");
}

// Captures stdout from construction until the first call to text(); later calls return the kept
// text, and the destructor ends the capture even if text() was never called.
class ConsoleLines {
public:
    ConsoleLines() { testing::internal::CaptureStdout(); }
    std::string text() {
        // GetCapturedStdout ends the capture, so it is called only once and its result stored; the
        // comma joins the store and the flag in one statement.
        if (!done_) text_ = testing::internal::GetCapturedStdout(), done_ = true;
        return text_;
    }
    ~ConsoleLines() { text(); }

private:
    bool done_ = false;
    std::string text_;
};

// Counts matches that do not overlap: each search restarts after the end of the previous match, so
// "aa" in "aaaa" counts 2.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class DownloadsList : public testing::Test {
protected:
    // The scripted world is installed before the window is built so that the list's manager gets
    // the scripted sessions; the two saved keys are cleared so every test starts with no saved
    // method and no saved ad flag.
    void SetUp() override {
        scripted::World::get().install();
        auto& defaults = platform::UserDefaults::standard();
        defaults.removeObjectForKey("kSavedDownloadPreferenceType");
        defaults.removeObjectForKey("kShowAds");
        ui = std::make_unique<screenstest::ListWindow>();
        list = ui->list;
        manager = list->downloadManager();
        session = scripted::World::get().background();
        ASSERT_TRUE(session);
        // Each completion is logged with the row count and the ad flag at the moment it is posted,
        // so tests can see what had already happened before the announcement.
        completedToken = platform::NotificationCenter::defaultCenter().addObserver(
            KTUtility::DownloadCompletedNotif(), [this](const platform::Notification& n) {
                events.push_back("completed " + std::any_cast<std::string>(n.object) +
                                 " rows=" + std::to_string(ui->table().numberOfRowsInSection(0)) +
                                 " ads=" + (Utility::getSavedShouldShowAd() ? "yes" : "no"));
            });
    }
    // The observer, presenters and app state are restored first, then the screen objects are
    // released and queued work is drained, and only after that is the session factory cleared.
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(completedToken);
        platform::system::setNotificationPresenter({});
        player::setInterstitialPresenter({});
        platform::ui::ApplicationStateCenter::shared().setState(platform::ui::ApplicationState::active);
        list.reset();
        manager.reset();
        ui.reset();
        settle();
        platform::net::URLSession::setFactory({});
    }

    // The data session carries the link checks; it may be null, which settle() allows for.
    std::shared_ptr<scripted::Session> checks() const { return scripted::World::get().data(); }
    // There are three rounds because work run in one round (draining both sessions, then 15 ms of
    // the main queue) can queue more work that the next round picks up.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            if (session) session->drain();
            if (auto c = checks()) c->drain();
            platform::dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(15));
        }
    }
    // Adds a download and answers its link check (no answer: it stays validating).
    KTDownloadModelPtr add(std::optional<int> status = 200, const std::string& name = "a.pdf") {
        // The new record is read as the array's back right after adding; the link check that is
        // answered is the latest data task, which belongs to this record.
        manager->addDownloadTask(name, kLink);
        auto model = manager->downloadingArray().back();
        if (status) checks()->respond(checks()->lastDataTask(), status);
        settle();
        return model;
    }
    // Yields null when the record's task is not a scripted download task.
    std::shared_ptr<scripted::DownloadTask> taskOf(const KTDownloadModelPtr& m) {
        return std::dynamic_pointer_cast<scripted::DownloadTask>(m->task);
    }
    void finish(const KTDownloadModelPtr& m, const std::string& bytes = "finished bytes") {
        // The bytes go into a temporary file one level above the base folder; finish() hands that
        // file over as the downloaded file, and complete() then ends the task without an error.
        const std::string temporary = fs::path(KTUtility::baseFilePath()).parent_path() / "CFNetworkDownload.tmp";
        std::ofstream(temporary, std::ios::binary) << bytes;
        auto task = taskOf(m);
        session->finish(task, temporary);
        session->complete(task);
        settle();
    }
    // Completing with an error marks the record failed and shows the failure alert, as the tests
    // below expect.
    void fail(const KTDownloadModelPtr& m) {
        session->complete(taskOf(m), transferError());
        settle();
    }
    Statuses statuses() const {
        Statuses s;
        for (const auto& m : manager->downloadingArray()) s.push_back(m->status);
        return s;
    }
    // Always cancels index 0, because each cancel moves the remaining records down by one.
    void removeAll() {
        while (!manager->downloadingArray().empty()) manager->cancelTaskAtIndex(0);
        settle();
    }
    void tapRow(int row) { ui->table().tapRowAtIndexPath(IndexPath::forRow(row, 0)); }
    // Saving the method does not apply it; the settings-changed post does, which is what the
    // popover relies on when it closes.
    void setMode(const std::string& method) {
        Utility::saveDownloadPreferenceType(method);
        platform::NotificationCenter::defaultCenter().post(kDownloadQueueSettingsChanged);
        settle();
    }

    std::unique_ptr<screenstest::ListWindow> ui;
    std::shared_ptr<screenstest::CountingList> list;
    std::shared_ptr<DownloadManager> manager;
    std::shared_ptr<scripted::Session> session;
    platform::NotificationCenter::ObserverToken completedToken = 0;
    // Ordered log written by the completion observer and by notification presenters that tests
    // install.
    std::vector<std::string> events;
};

// ---------------------------------------------------------------------------
// Row action sheets

TEST_F(DownloadsList, EachStatusOffersItsSheet) {
    using Buttons = std::vector<std::pair<std::string, AlertActionStyle>>;
    // Short names for the action styles used in the table below.
    const auto D = AlertActionStyle::defaultStyle, X = AlertActionStyle::destructive, C = AlertActionStyle::cancel;
    // Each case gives the status forced on the row, whether tapping shows a sheet, the sheet's
    // title, and its buttons in order with their styles; unknown and gettingInfo show no sheet.
    const struct {
        TaskStatus status;
        bool sheet;
        std::optional<std::string> title;
        Buttons buttons;
    } cases[] = {
        {TaskStatus::validating, true, std::nullopt, {{"مسح", X}, {"الغاء", C}}},
        {TaskStatus::downloading, true, std::nullopt, {{"ايقاف", D}, {"مسح", X}, {"الغاء", C}}},
        {TaskStatus::paused, true, std::nullopt, {{"بدأ", D}, {"مسح", X}, {"الغاء", C}}},
        {TaskStatus::failed, true, std::nullopt, {{"اعادة محاولة", D}, {"مسح", X}, {"الغاء", C}}},
        {TaskStatus::linkExpired, true, "توقف عن العمل", {{"مسح", X}, {"الغاء", C}}},
        {TaskStatus::unknown, false, std::nullopt, {}},
        {TaskStatus::gettingInfo, false, std::nullopt, {}},
    };
    // One record is reused, and its status is overwritten before each tap instead of being reached
    // through the manager.
    auto model = add();
    for (const auto& c : cases) {
        SCOPED_TRACE(statusText(c.status));
        model->status = c.status;
        // The console is captured per case, so only the expired-link line written by this tap is
        // counted.
        ConsoleLines console;
        tapRow(0);
        // The table row is deselected at once, but the list keeps the tapped index in
        // selectedIndexPath, which the sheet's buttons act on.
        EXPECT_FALSE(ui->table().indexPathForSelectedRow()) << "the row is deselected";
        ASSERT_EQ(list->selectedIndexPath, IndexPath::forRow(0, 0));
        auto sheet = ui->presentedAlert();
        EXPECT_EQ(occurrences(console.text(), "\"Invalid link expired\"\n"),
                  c.status == TaskStatus::linkExpired ? 1u : 0u);
        if (!c.sheet) {
            EXPECT_FALSE(sheet);
            continue;
        }
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->preferredStyle(), platform::ui::AlertControllerStyle::actionSheet);
        EXPECT_EQ(sheet->alertTitle(), c.title);
        EXPECT_FALSE(sheet->message());
        // The tag marks a row action sheet, which lets the animation test tell it apart from the
        // failure alert.
        EXPECT_EQ(platform::ui::tag(sheet->view()), KTDownloadManagerViewController::kRowActionSheetTag);
        Buttons buttons;
        for (const auto& a : sheet->actions()) buttons.emplace_back(a->title(), a->style());
        EXPECT_EQ(buttons, c.buttons);
        // The cancel-style button is the last one in every sheet; tapping it must send no task
        // command and leave the status as it was.
        const auto before = taskOf(model)->commands();
        ASSERT_TRUE(sheet->tapAction("الغاء"));
        EXPECT_FALSE(list->presentedViewController());
        EXPECT_EQ(taskOf(model)->commands(), before) << "cancel only closes the sheet";
        EXPECT_EQ(model->status, c.status);
    }
}

TEST_F(DownloadsList, OnATabletASheetPointsAtTheToolbar) {
    auto& application = platform::ui::Application::sharedApplication();
    add();
    // The idiom is set back to phone right after the tap, so the anchor is fixed when the sheet is
    // made, not when it is read.
    application.setUserInterfaceIdiom(platform::ui::UserInterfaceIdiom::pad);
    tapRow(0);
    application.setUserInterfaceIdiom(platform::ui::UserInterfaceIdiom::phone);
    auto sheet = ui->presentedAlert();
    ASSERT_TRUE(sheet);
    const auto& anchor = sheet->popoverPresentationController();
    // On a tablet the sheet is anchored to the whole toolbar: its source view is the toolbar and
    // its rect is the toolbar's rect.
    EXPECT_EQ(anchor.sourceView.data(), ui->nav->toolbar());
    EXPECT_EQ(anchor.sourceRect, ui->nav->toolbar()->rect());
    sheet->tapAction("الغاء");

    tapRow(0);  // on a phone: no anchor
    EXPECT_FALSE(ui->presentedAlert()->popoverPresentationController().sourceView);
}

TEST_F(DownloadsList, SheetButtonsSendTheirCommandsToTheSelectedRow) {
    // Each case gives a button, the status it is tapped from, the status expected after it, and
    // whether the table reloads; resume and retry both return to validating because each starts a
    // new link check, and only retry reloads.
    const struct {
        const char* button;
        TaskStatus from;
        TaskStatus after;
        bool reloads;
    } cases[] = {
        {"ايقاف", TaskStatus::downloading, TaskStatus::paused, false},
        {"بدأ", TaskStatus::paused, TaskStatus::validating, false},
        {"اعادة محاولة", TaskStatus::failed, TaskStatus::validating, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // A first record is added so the test can check that the command reaches only row 1.
        auto first = add();
        auto model = add();
        // Paused is reached through the manager so that the task is really suspended; failed is
        // only set on the record.
        if (c.from == TaskStatus::paused) manager->pauseDownloadTaskAtIndex(1);
        if (c.from == TaskStatus::failed) model->status = TaskStatus::failed;
        tapRow(1);
        // cellRequests counts the cells asked for by the table, so a rise after the tap means the
        // table was reloaded.
        const int requests = list->cellRequests;
        ASSERT_TRUE(ui->presentedAlert()->tapAction(c.button));
        EXPECT_EQ(model->status, c.after);
        EXPECT_EQ(first->status, TaskStatus::downloading) << "the other row is left alone";
        EXPECT_EQ(list->cellRequests > requests, c.reloads);
        // Clearing between cases lets each case start again at rows 0 and 1.
        removeAll();
    }
    // Delete: the manager removes the record and the row goes.
    auto model = add();
    tapRow(0);
    ASSERT_TRUE(ui->presentedAlert()->tapAction("مسح"));
    settle();
    EXPECT_TRUE(manager->downloadingArray().empty());
    EXPECT_EQ(ui->table().numberOfRowsInSection(0), 0);
    // Deleting sends cancel to the task as its last command.
    EXPECT_EQ(taskOf(model)->commands().back(), "cancel");
}

// The sheet's resume action is kept and called after the rows change; rows 1 and 2 are both
// paused, so a resume reaching either one would show as a change of status.
TEST_F(DownloadsList, ALateTapOnARowThatChangedSendsNothing) {
    auto a = add();
    auto b = add();
    auto c = add();
    manager->pauseDownloadTaskAtIndex(1);
    manager->pauseDownloadTaskAtIndex(2);
    tapRow(1);
    auto sheet = ui->presentedAlert();
    ASSERT_TRUE(sheet);
    auto resume = sheet->actions().front();
    ASSERT_EQ(resume->title(), "بدأ");

    // The first row goes: the sheet closes, and row 1 now shows the third download.
    manager->cancelTaskAtIndex(0);
    settle();
    EXPECT_FALSE(list->presentedViewController());
    // The handler is called straight from the kept action because the sheet has already closed;
    // both remaining records stay paused.
    resume->handler()(*resume);
    EXPECT_EQ(statuses(), (Statuses{TaskStatus::paused, TaskStatus::paused}));

    // No row left at all.
    removeAll();
    // With no rows left, the call leaves the array empty.
    resume->handler()(*resume);
    EXPECT_TRUE(manager->downloadingArray().empty());
}

// Each event hits the other record while row 0's sheet is open: a finish or a cancel only closes
// the sheet, while a failure replaces it with the failure alert, which is closed before the next
// case.
TEST_F(DownloadsList, AFinishACancelOrAFailureClosesAnOpenSheet) {
    enum class Event { finish, cancel, failure };
    for (Event event : {Event::finish, Event::cancel, Event::failure}) {
        // The trace shows the event's enum index: 0 finish, 1 cancel, 2 failure.
        SCOPED_TRACE(static_cast<int>(event));
        add();
        auto other = add();
        tapRow(0);
        ASSERT_TRUE(ui->presentedAlert());
        switch (event) {
            case Event::finish:
                finish(other);
                break;
            case Event::cancel:
                manager->cancelTaskAtIndex(1);
                settle();
                break;
            case Event::failure:
                fail(other);
                break;
        }
        auto shown = ui->presentedAlert();
        if (event == Event::failure) {
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->alertTitle(), "خطأ بالتحميل");
            shown->tapAction("حسنا");
        } else {
            EXPECT_FALSE(shown);
        }
        removeAll();
    }
}

TEST_F(DownloadsList, WithAnimationsTheAlertFollowsTheClosingSheet) {
    add();
    auto other = add();
    platform::ui::setAnimationsEnabled(true);
    tapRow(0);
    // With animations on, presenting and dismissing finish on later turns, so each state is polled
    // until the sheet is up, the failure alert has replaced it, and both are gone.
    ASSERT_TRUE(runMainQueueUntil([&] {
        auto sheet = ui->presentedAlert();
        return sheet && platform::ui::tag(sheet->view()) == KTDownloadManagerViewController::kRowActionSheetTag;
    }));
    session->complete(taskOf(other), transferError());
    ASSERT_TRUE(runMainQueueUntil([&] {
        auto shown = ui->presentedAlert();
        return shown && shown->alertTitle() == "خطأ بالتحميل";
    }));
    ui->presentedAlert()->tapAction("حسنا");
    ASSERT_TRUE(runMainQueueUntil([&] { return !list->presentedViewController(); }));
    platform::ui::setAnimationsEnabled(false);
    // The failure flag is cleared once the alert has been dismissed through its button.
    EXPECT_FALSE(list->isShowingFailureAlert);
}

TEST_F(DownloadsList, AFailureWhileAnotherScreenIsUpLetsTheNextOneShowItsAlert) {
    auto a = add(), b = add();
    auto other = std::make_shared<platform::ui::ViewController>();
    // While another controller is presented the failure alert cannot be shown, and the flag must
    // not stay set, or b's failure after the dismissal would show no alert.
    list->presentViewController(other, false);
    fail(a);
    EXPECT_FALSE(list->isShowingFailureAlert) << "no alert could be shown";
    list->dismissViewControllerAnimated(false);
    fail(b);
    auto alert = ui->presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "خطأ بالتحميل");
}

// ---------------------------------------------------------------------------
// Reports

TEST_F(DownloadsList, FailuresShowOneAlertAtATimeAndAreAllLogged) {
    auto a = add();
    auto b = add();
    ConsoleLines console;
    // Both failures are delivered before settling; the list shows one alert for them, does not
    // stack a second on top, and still marks both records failed.
    session->complete(taskOf(a), transferError());
    session->complete(taskOf(b), transferError());
    settle();
    auto alert = ui->presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "خطأ بالتحميل");
    EXPECT_EQ(alert->message(), "transfer error");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "حسنا");
    EXPECT_EQ(alert->actions()[0]->style(), AlertActionStyle::cancel);
    EXPECT_FALSE(alert->presentedViewController()) << "no second alert";
    EXPECT_TRUE(list->isShowingFailureAlert);
    EXPECT_EQ(statuses(), (Statuses{TaskStatus::failed, TaskStatus::failed}));

    // Tapping the only button closes the alert and clears the flag, so the next failure can show
    // again.
    ASSERT_TRUE(alert->tapAction("حسنا"));
    EXPECT_FALSE(list->isShowingFailureAlert);
    EXPECT_FALSE(list->presentedViewController());

    // Retry starts a new link check, which is answered here so that record a can fail a third
    // time.
    manager->retryDownloadTaskAtIndex(0);
    checks()->respond(checks()->lastDataTask(), 200);
    settle();
    fail(a);
    auto again = ui->presentedAlert();
    ASSERT_TRUE(again);
    // The later failure gets a new alert object.
    EXPECT_NE(again, alert);
    // Each of the three failures writes one console line, including the one that got no alert of
    // its own.
    EXPECT_EQ(occurrences(console.text(), "\"error while downloading file: transfer error\"\n"), 3u) << console.text();
}

TEST_F(DownloadsList, AFinishedDownloadIsAnnouncedAfterItsRowHasGone) {
    // Both the saved method and the list's policy copy are set, so the one-at-a-time rule applies
    // without posting the settings change.
    Utility::saveDownloadPreferenceType("1 by 1");
    list->queuePolicy.savedPreferenceType = "1 by 1";
    // This presenter writes into the same events log as the completion observer, so the order of
    // the two entries is the order of the two reports.
    platform::system::setNotificationPresenter([this](const platform::system::LocalNotification& n) {
        events.push_back("notification " + n.alertBody + " / " + n.alertAction +
                         " rows=" + std::to_string(ui->table().numberOfRowsInSection(0)));
    });
    auto first = add(200, "report.pdf");
    auto second = add();
    manager->pauseDownloadTaskAtIndex(1);
    const int requests = list->cellRequests;

    // The local notification is shown only in the background, as the next test checks.
    platform::ui::ApplicationStateCenter::shared().setState(platform::ui::ApplicationState::background);
    finish(first, "the report");
    const std::string path = KTUtility::baseFilePath() + "/report.pdf";
    // The notification comes while the finished row is still listed (2 rows); the completion
    // notice comes after the row has gone (1 row) and before the ad flag is set.
    EXPECT_EQ(events, (std::vector<std::string>{"notification تم اكتمال التحميل / حسنا rows=2",
                                                "completed " + path + " rows=1 ads=no"}));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the report");
    // A finished download makes an ad due, but only after the completion notice has been posted.
    EXPECT_TRUE(Utility::getSavedShouldShowAd());
    // One at a time: the new first download is resumed and the table reloaded.
    EXPECT_EQ(second->status, TaskStatus::validating);
    EXPECT_GT(list->cellRequests, requests);
}

TEST_F(DownloadsList, TheCompletionNotificationIsAskedForButShownOnlyInTheBackground) {
    int shown = 0;
    platform::system::setNotificationPresenter([&](const platform::system::LocalNotification&) { ++shown; });
    // In the foreground the presenter is never called, yet the completion is still announced once
    // through the notification center.
    finish(add());
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(DownloadsList, ABrokenLinkOnlyChangesItsRow) {
    // A 404 answer to the link check turns the record into linkExpired without any transfer.
    auto model = add(404);
    EXPECT_EQ(model->status, TaskStatus::linkExpired);
    EXPECT_FALSE(list->presentedViewController()) << "no alert for a broken link";
    auto* cell = dynamic_cast<KTDownloadingCell*>(ui->table().cellForRowAtIndexPath(IndexPath::forRow(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_NE(cell->lblDetails->text().find("الحالة: توقف عن العمل"), std::string::npos);
}

TEST_F(DownloadsList, ProgressConfiguresOnlyRowsOnScreenAndARowScrolledInIsCurrent) {
    std::vector<KTDownloadModelPtr> models;
    // Twenty rows are enough to push the last row below the visible area.
    for (int i = 0; i < 20; ++i) models.push_back(add());
    const auto visible = ui->table().indexPathsForVisibleRows();
    ASSERT_FALSE(visible.empty());
    ASSERT_LT(visible.back().row, 19) << "the last row must be off screen";

    CountingCell::configurations = 0;
    taskOf(models[19])->received = 500;
    taskOf(models[19])->expected = 1000;
    // Progress of 500 of 1000 bytes on an off-screen row must not configure any cell.
    session->write(taskOf(models[19]), 500, 1000);
    settle();
    EXPECT_EQ(CountingCell::configurations, 0) << "an off-screen row is not configured";

    taskOf(models[0])->received = 250;
    taskOf(models[0])->expected = 1000;
    session->write(taskOf(models[0]), 250, 1000);
    settle();
    // Exactly one configuration is made for the visible row; 250 of 1000 bytes shows as 25.00%.
    EXPECT_EQ(CountingCell::configurations, 1);
    auto* top = dynamic_cast<KTDownloadingCell*>(ui->table().cellForRowAtIndexPath(IndexPath::forRow(0, 0)));
    EXPECT_NE(top->lblDetails->text().find("(25.00%)"), std::string::npos) << top->lblDetails->text();

    // When row 19 scrolls in, its cell is built from the task's current received and expected
    // counts, so it shows 50.00% and a progress of 0.5 with no new report.
    ui->table().scrollToRowAtIndexPath(IndexPath::forRow(19, 0), platform::ui::ScrollPosition::bottom, false);
    settle();
    auto* last = dynamic_cast<KTDownloadingCell*>(ui->table().cellForRowAtIndexPath(IndexPath::forRow(19, 0)));
    ASSERT_TRUE(last);
    EXPECT_NE(last->lblDetails->text().find("(50.00%)"), std::string::npos) << last->lblDetails->text();
    EXPECT_FLOAT_EQ(last->progressDownload->progress(), 0.5f);
}

TEST_F(DownloadsList, ALateProgressReportFollowsItsRecordToTheRowItHasMovedTo) {
    auto first = add(200, "first.pdf");
    auto second = add(200, "second.pdf");
    auto third = add(200, "third.pdf");
    taskOf(second)->received = 250;
    taskOf(second)->expected = 1000;
    // The report is handled in a later turn; the row above goes first.
    list->downloadRequestDidUpdateProgress(second, 1);
    manager->cancelTaskAtIndex(0);
    settle();
    auto text = [&](int row) {
        auto* cell = dynamic_cast<KTDownloadingCell*>(ui->table().cellForRowAtIndexPath(IndexPath::forRow(row, 0)));
        return cell ? cell->lblTitle->text() : std::string("no cell");
    };
    EXPECT_EQ(text(0), "second.pdf : اسم الملف");
    EXPECT_EQ(text(1), "third.pdf : اسم الملف");

    // A report for a record that has gone changes no row.
    list->downloadRequestDidUpdateProgress(second, 0);
    manager->cancelTaskAtIndex(0);
    settle();
    EXPECT_EQ(text(0), "third.pdf : اسم الملف");
}

TEST_F(DownloadsList, ThePlaceholderShowsWhileThereAreNoDownloads) {
    auto& table = ui->table();
    EXPECT_TRUE(table.isEmptyListVisible());
    EXPECT_EQ(table.emptyListTitle(), "لا يوجد تحميلات");
    EXPECT_EQ(table.emptyListDescription(), "");
    EXPECT_EQ(table.emptyListBackgroundColour(), QColor(Qt::white));
    // With no answer the record stays validating; one row is enough to hide the placeholder.
    add(std::nullopt);
    EXPECT_FALSE(table.isEmptyListVisible());
    EXPECT_EQ(table.numberOfRowsInSection(0), 1);
    add(std::nullopt);
    // Removing one of two records keeps the placeholder hidden; only removing the last one shows
    // it again.
    manager->cancelTaskAtIndex(0);
    settle();
    EXPECT_FALSE(table.isEmptyListVisible());
    manager->cancelTaskAtIndex(0);
    settle();
    EXPECT_TRUE(table.isEmptyListVisible());
}

TEST_F(DownloadsList, TheBarButtons) {
    // The local name hides the fixture's add() for the rest of this test.
    auto add = list->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(add);
    EXPECT_EQ(add->systemItem(), platform::ui::SystemItem::add);
    EXPECT_TRUE(list->navigationItem().leftBarButtonItem());
}

// ---------------------------------------------------------------------------
// Queue mode

TEST_F(DownloadsList, SwitchingTheMethodPausesOrResumes) {
    auto a = add(), b = add(), c = add();
    int requests = list->cellRequests;
    // Switching to one at a time keeps the first record running and suspends the others; the first
    // task has received only its initial resume.
    setMode("1 by 1");
    EXPECT_EQ(statuses(), (Statuses{TaskStatus::downloading, TaskStatus::paused, TaskStatus::paused}));
    EXPECT_EQ(taskOf(b)->commands().back(), "suspend");
    EXPECT_EQ(taskOf(a)->commands(), std::vector<std::string>{"resume"});
    EXPECT_GT(list->cellRequests, requests);

    // The same method again changes nothing.
    requests = list->cellRequests;
    setMode("1 by 1");
    EXPECT_EQ(list->cellRequests, requests);

    // Back to all at once: paused and failed records resume, a broken link does not.
    auto d = add();  // by hand in "1 by 1": the next progress pauses it
    // d fails, and its alert is closed so that later sheets and alerts can be presented.
    fail(d);
    ui->presentedAlert()->tapAction("حسنا");
    // A 404 answer leaves e linkExpired.
    auto e = add(404);
    // Pausing row 0 puts a paused record at the front.
    manager->pauseDownloadTaskAtIndex(0);
    requests = list->cellRequests;
    // Switching to all at once sends the paused and failed records back to validating with new
    // link checks, skips the linkExpired one, and updates the policy's saved copy.
    setMode("All");
    EXPECT_EQ(statuses(), (Statuses{TaskStatus::validating, TaskStatus::validating, TaskStatus::validating,
                                    TaskStatus::validating, TaskStatus::linkExpired}));
    EXPECT_GT(list->cellRequests, requests);
    EXPECT_EQ(list->queuePolicy.savedPreferenceType, "All");
}

TEST_F(DownloadsList, ThePopoverAppliesAChangedMethodWhenItCloses) {
    add(), add(), add();
    auto bar = list->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(bar->tap());
    auto popover = list->queueSettingsPopOver;
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isPopoverVisible());
    auto content = std::dynamic_pointer_cast<QueueSettingPopOverViewController>(popover->contentViewController());
    ASSERT_TRUE(content);
    // Segment 0 matches the default method, since SetUp cleared the saved one.
    EXPECT_EQ(content->segControlSorting->selectedSegmentIndex(), 0);

    // Closed without a change: nothing is sent, nothing reloaded.
    int requests = list->cellRequests;
    // Tapping outside closes the popover; as the method did not change, no command is sent and the
    // table is not reloaded.
    popover->tapOutside();
    settle();
    EXPECT_EQ(list->cellRequests, requests);
    EXPECT_EQ(statuses(), Statuses(3, TaskStatus::downloading));

    // Several changes while open: only the last counts, once, at closing.
    ASSERT_TRUE(bar->tap());
    EXPECT_EQ(list->queueSettingsPopOver, popover) << "the popover is made once";
    content->segControlSorting->tapSegment(1);
    content->segControlSorting->tapSegment(0);
    content->segControlSorting->tapSegment(1);
    // Each tap saves the method at once, but applying it waits until the popover closes.
    EXPECT_EQ(Utility::getSavedDownloadPreferenceType(), "1 by 1");
    EXPECT_EQ(statuses(), Statuses(3, TaskStatus::downloading)) << "nothing is applied while it is open";
    popover->tapOutside();
    settle();
    // At closing only the last saved method, one at a time, is applied, pausing rows 1 and 2.
    EXPECT_EQ(statuses(), (Statuses{TaskStatus::downloading, TaskStatus::paused, TaskStatus::paused}));
    EXPECT_GT(list->cellRequests, requests);

    // A method changed elsewhere while it was closed shows at the next opening.
    Utility::saveDownloadPreferenceType("All");
    ASSERT_TRUE(bar->tap());
    EXPECT_EQ(content->segControlSorting->selectedSegmentIndex(), 0);
    popover->tapOutside();
    settle();
    EXPECT_EQ(statuses(), (Statuses{TaskStatus::downloading, TaskStatus::paused, TaskStatus::paused}))
        << "opening the popover takes the saved method as applied";
}

TEST_F(DownloadsList, OneAtATimeAnotherTransferRunsOnlyUntilTheNextProgress) {
    auto a = add(), b = add();
    setMode("1 by 1");
    ASSERT_EQ(b->status, TaskStatus::paused);
    tapRow(1);
    // A manual resume from the sheet starts b's link check, which is answered on the next line.
    ASSERT_TRUE(ui->presentedAlert()->tapAction("بدأ"));
    checks()->respond(checks()->lastDataTask(), 200);
    settle();
    EXPECT_EQ(b->status, TaskStatus::downloading) << "a record resumed by hand starts";
    // In one-at-a-time mode the next progress report for a pauses every other running record,
    // including b.
    session->write(taskOf(a), 10, 100);
    settle();
    EXPECT_EQ(statuses(), (Statuses{TaskStatus::downloading, TaskStatus::paused}));

    // All at once: progress pauses nothing.
    setMode("All");
    checks()->respond(checks()->lastDataTask(), 200);
    settle();
    session->write(taskOf(a), 20, 100);
    settle();
    EXPECT_EQ(statuses(), (Statuses{TaskStatus::downloading, TaskStatus::downloading}));
}

TEST_F(DownloadsList, AfterARemovalTheFirstRecordResumesOnlyOneAtATime) {
    // Each case gives the method, whether the first record finishes or is deleted, and whether the
    // paused second record resumes; only one-at-a-time mode resumes it.
    const struct {
        const char* method;
        bool finished;  // else deleted
        bool resumes;
    } cases[] = {{"1 by 1", false, true}, {"1 by 1", true, true}, {"All", false, false}, {"All", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.finished ? " finished" : " deleted"));
        Utility::saveDownloadPreferenceType(c.method);
        // The policy copy is set as well as the saved method, so the mode applies without a
        // settings change being posted.
        list->queuePolicy.savedPreferenceType = c.method;
        auto first = add(), second = add();
        manager->pauseDownloadTaskAtIndex(1);
        const int requests = list->cellRequests;
        if (c.finished)
            finish(first);
        else
            manager->cancelTaskAtIndex(0), settle();
        EXPECT_EQ(second->status, c.resumes ? TaskStatus::validating : TaskStatus::paused);
        if (c.resumes) {
            EXPECT_GT(list->cellRequests, requests);
        }
        // The last record goes: nothing to resume.
        manager->cancelTaskAtIndex(0);
        settle();
        EXPECT_TRUE(manager->downloadingArray().empty());
    }
}

// ---------------------------------------------------------------------------
// Interstitials

testsupport::HttpServer& server() {
    // A single server is made on first use and shared by every later call for the rest of the
    // process.
    static testsupport::HttpServer s;
    return s;
}

TEST_F(DownloadsList, AnInterstitialIsRequestedAtEachAppearanceUntilOneArrives) {
    auto& ads = platform::ads::MobileAds::sharedInstance();
    // The original ad settings are kept so they can be put back at the end of the test.
    const auto original = ads.settings();
    platform::ui::ViewController* shownOver = nullptr;
    // The presenter only records the controller the interstitial is shown over, instead of showing
    // anything.
    player::setInterstitialPresenter(
        [&](platform::ads::Interstitial&, platform::ui::ViewController& root) { shownOver = &root; });

    ui->reappear();
    EXPECT_FALSE(list->interstitial) << "nothing is due";

    // The ad flag makes an interstitial due; with an empty creative URL the load is requested and
    // then fails.
    Utility::saveShouldShowAd(true);
    auto settings = original;
    settings.creativeURL.clear();
    ads.setSettings(settings);
    {
        ConsoleLines console;
        ui->reappear();
        ASSERT_TRUE(list->interstitial);
        settle();
        EXPECT_NE(console.text().find("\"Failed to load ads: "), std::string::npos) << console.text();
    }
    // A failed load keeps the flag, so the next appearance asks for an interstitial again.
    EXPECT_TRUE(Utility::getSavedShouldShowAd()) << "the flag stays after a failed load";
    EXPECT_FALSE(shownOver);

    // With the server's creative the load succeeds, the presenter runs, and the flag is cleared;
    // the main queue is polled for up to 20 seconds.
    settings.creativeURL = server().url("/creative/png");
    ads.setSettings(settings);
    ui->reappear();
    ASSERT_TRUE(runMainQueueUntil([] { return !Utility::getSavedShouldShowAd(); }, std::chrono::seconds(20)));
    EXPECT_EQ(shownOver, ui->tabs.get()) << "shown from the tab bar controller";
    ads.setSettings(original);
}

}  // namespace
