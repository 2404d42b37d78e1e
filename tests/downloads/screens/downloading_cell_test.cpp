// The row cell's texts for the records a download goes through, and for records with absurd
// figures; the queue-mode popover's control and setting; the finished file whose folder has gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <cfloat>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

#include "downloads/engine/scripted_session.h"
#include "downloads/screens/kt_download_manager_view_controller.h"
#include "downloads/screens/kt_downloading_cell.h"
#include "downloads/screens/queue_setting_pop_over_view_controller.h"
#include "foundation/constants.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/store/user_defaults.h"

namespace fs = std::filesystem;

namespace {

// The text the cell shows in place of each figure the record lacks, as the cases below expect.
constexpr char kLoading[] = "جاري تحميل البيانات";

// The five lines the cell must show, joined by "\n" with none after the last: size, downloaded
// with percent in brackets, speed, time left, status.
std::string details(const std::string& total, const std::string& done, const std::string& percent,
                    const std::string& speed, const std::string& remaining, const std::string& status) {
    return "حجم الملف: " + total + "\nتم تحميل: " + done + " (" + percent + "%)\nالسرعة: " + speed +
           "\nالوقت المتبقي: " + remaining + "\nالحالة: " + status;
}

// Defaults are a downloading "a.pdf" with no figures and progress 0; the cases change only what
// they name through designated initializers.
struct Figures {
    std::optional<std::string> fileName = "a.pdf";
    TaskStatus status = TaskStatus::downloading;
    std::optional<FileSize> file{};
    std::optional<FileSize> downloaded{};
    std::optional<RemainingTime> remaining{};
    std::optional<Speed> speed{};
    float progress = 0;
};

// Copies every figure into a fresh model; `downloaded` goes to downloadedFile.
std::unique_ptr<KTDownloadModel> record(const Figures& f) {
    auto m = std::make_unique<KTDownloadModel>();
    m->fileName = f.fileName;
    m->status = f.status;
    m->file = f.file;
    m->downloadedFile = f.downloaded;
    m->remainingTime = f.remaining;
    m->speed = f.speed;
    m->progress = f.progress;
    return m;
}

TEST(DownloadingCell, RendersEveryPieceOfTheRecord) {
    const struct {
        const char* name;
        Figures figures;
        std::string title;
        std::string details;
    } cases[] = {
        {"fresh record",
         {.status = TaskStatus::validating},
         "a.pdf : اسم الملف",
         details(kLoading, kLoading, "0.00", kLoading, kLoading, "جاري التحقق")},
        {"no file name",
         {.fileName = std::nullopt, .status = TaskStatus::gettingInfo},
         "Unknown : اسم الملف",
         details(kLoading, kLoading, "0.00", kLoading, kLoading, "جاري جلب البيانات")},
        {"empty file name",
         {.fileName = "", .status = TaskStatus::paused},
         " : اسم الملف",
         details(kLoading, kLoading, "0.00", kLoading, kLoading, "متوقف")},
        {"half way",
         {.file = FileSize{12.5f, "MB"},
          .downloaded = FileSize{6.25f, "MB"},
          .remaining = RemainingTime{1, 0, 5},
          .speed = Speed{1.25f, "MB"},
          .progress = 0.5f},
         "a.pdf : اسم الملف",
         details("12.50 MB", "6.25 MB", "50.00", "1.25 MB/ثانية", "1 ساعات 5 ثواني", "جاري التحميل")},
        {"a quarter, minutes only",
         {.file = FileSize{100, "KB"},
          .downloaded = FileSize{25, "KB"},
          .remaining = RemainingTime{0, 2, 0},
          .speed = Speed{0, "Bytes"},
          .progress = 0.25f},
         "a.pdf : اسم الملف",
         details("100.00 KB", "25.00 KB", "25.00", "0.00 Bytes/ثانية", "2 دقائق ", "جاري التحميل")},
        {"all three pieces",
         {.remaining = RemainingTime{3, 4, 59}, .progress = 0.001f},
         "a.pdf : اسم الملف",
         details(kLoading, kLoading, "0.10", kLoading, "3 ساعات 4 دقائق 59 ثواني", "جاري التحميل")},
        {"done: please wait, whatever the time left",
         {.remaining = RemainingTime{5, 5, 5}, .progress = 1.0f},
         "a.pdf : اسم الملف",
         details(kLoading, kLoading, "100.00", kLoading, "يرجى الانتظار ...", "جاري التحميل")},
        {"nearly done with nothing left: an empty remaining time",
         {.remaining = RemainingTime{0, 0, 0}, .progress = 0.999f},
         "a.pdf : اسم الملف",
         details(kLoading, kLoading, "99.90", kLoading, "", "جاري التحميل")},
        {"negative numbers count as nothing",
         {.remaining = RemainingTime{-1, -30, 7}, .progress = 0.5f},
         "a.pdf : اسم الملف",
         details(kLoading, kLoading, "50.00", kLoading, "7 ثواني", "جاري التحميل")},
        {"status outside the table shows the getting-info text",
         {.status = static_cast<TaskStatus>(42)},
         "a.pdf : اسم الملف",
         details(kLoading, kLoading, "0.00", kLoading, kLoading, "جاري جلب البيانات")},
        {"failed and broken-link records",
         {.status = TaskStatus::linkExpired},
         "a.pdf : اسم الملف",
         details(kLoading, kLoading, "0.00", kLoading, kLoading, "توقف عن العمل")},
        {"an Arabic file name stays as written",
         {.fileName = "فيلم.mp4", .status = TaskStatus::failed},
         "فيلم.mp4 : اسم الملف",
         details(kLoading, kLoading, "0.00", kLoading, kLoading, "فشل")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cell per case, laid out and then configured once, so no text is left from an
        // earlier record.
        KTDownloadingCell cell;
        layOutDownloadingCell(cell);
        auto model = record(c.figures);
        cell.configure(*model);
        EXPECT_EQ(cell.lblTitle->text(), c.title);
        EXPECT_EQ(cell.lblDetails->text(), c.details);
        // The bar takes the raw progress, not the percentage shown in the text.
        EXPECT_FLOAT_EQ(cell.progressDownload->progress(), c.figures.progress);
    }
}

TEST(DownloadingCell, AbsurdFiguresRenderInFull) {
    // Each figure at its extreme: the largest float size and its negative, time pieces at both
    // long long limits, infinite speed, progress FLT_MAX.
    Figures f{.file = FileSize{FLT_MAX, "GB"},
              .downloaded = FileSize{-FLT_MAX, "GB"},
              .remaining = RemainingTime{LLONG_MAX, LLONG_MAX, LLONG_MIN},
              .speed = Speed{INFINITY, "GB"},
              .progress = FLT_MAX};
    auto model = record(f);
    const std::string text = KTDownloadingCell::detailsText(*model);
    // FLT_MAX written out in full with two decimals, 39 digits before the point.
    const std::string max = "340282346638528859811704183484516925440.00";
    EXPECT_NE(text.find("حجم الملف: " + max + " GB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("تم تحميل: -" + max + " GB (inf%)"), std::string::npos) << text;
    EXPECT_NE(text.find("السرعة: inf GB/ثانية"), std::string::npos) << text;
    // LLONG_MIN seconds count as nothing, so the line ends after the minutes with their trailing
    // space.
    EXPECT_NE(text.find("الوقت المتبقي: 9223372036854775807 ساعات 9223372036854775807 دقائق \n"), std::string::npos)
        << text;
    // A NaN progress shows as "nan" in the percentage.
    model->progress = NAN;
    EXPECT_NE(KTDownloadingCell::detailsText(*model).find("(nan%)"), std::string::npos);
}

TEST(DownloadingCell, TwoDecimalsAlwaysWithAFullStop) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{0, "0.00"},        {0.005, "0.01"}, {1.255, "1.25"},
                 {99.999, "100.00"}, {-2.5, "-2.50"}, {1e6, "1000000.00"}};
    for (const auto& c : cases) EXPECT_EQ(KTDownloadingCell::twoDecimals(c.value), c.text) << c.value;
}

TEST(DownloadingCell, MissingOutletsAreSkipped) {
    auto model = record({.progress = 0.5f});
    KTDownloadingCell cell;
    layOutDownloadingCell(cell);
    // With lblDetails cleared, configure still sets the title and the bar; a cell never laid out
    // has no outlets and configure must simply return.
    cell.lblDetails = nullptr;
    cell.configure(*model);
    EXPECT_EQ(cell.lblTitle->text(), "a.pdf : اسم الملف");
    EXPECT_FLOAT_EQ(cell.progressDownload->progress(), 0.5f);

    KTDownloadingCell bare;  // nothing connected
    bare.configure(*model);
}

// The row as the list draws it: right to left, `width` pixels wide, in its own window.
class DrawnRow {
public:
    DrawnRow(const KTDownloadModel& model, int width) {
        // The direction is set for the whole application; the image is grabbed here, so the reset
        // in the destructor cannot change it.
        QApplication::setLayoutDirection(Qt::RightToLeft);
        layOutDownloadingCell(cell);
        cell.configure(model);
        cell.resize(width, downloadingCellRowHeight());
        cell.show();
        // Lets the shown widget lay out and paint before it is grabbed.
        QApplication::processEvents();
        image = cell.grab().toImage();
    }
    ~DrawnRow() { QApplication::setLayoutDirection(Qt::LeftToRight); }

    // The area of one of the row's labels, in the image.
    QRect areaOf(const QWidget* label) const { return QRect(label->mapTo(&cell, QPoint(0, 0)), label->size()); }
    // The area of line `n` (from 0) of the details.
    QRect detailsLine(int n) const {
        const QRect details = areaOf(cell.lblDetails);
        const int spacing = QFontMetrics(cell.lblDetails->font()).lineSpacing();
        return QRect(details.left(), details.top() + n * spacing, details.width(), spacing);
    }
    // The right-most column with ink in the area, or -1.
    int rightmostInk(const QRect& area) const {
        // Scans columns from the right edge leftwards; the first pixel darker than gray 160 counts
        // as ink and ends the search.
        for (int x = area.right(); x >= area.left(); --x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                if (qGray(image.pixel(x, y)) < 160) return x;
        return -1;
    }

    KTDownloadingCell cell;
    QImage image;
};

TEST(DownloadingCell, EveryDetailsLineStartsWholeAtTheRightEdge) {
    // The time-left line of a value that ends in a space, or of none, is drawn like that of a
    // value that does not: its label, at the right end of the line, the same to the pixel.
    const auto model = [](RemainingTime left) {
        return record({.file = FileSize{10, "MB"},
                       .downloaded = FileSize{5, "MB"},
                       .remaining = left,
                       .speed = Speed{1, "MB"},
                       .progress = 0.5f});
    };
    // The reference row: "5 ثواني" has no trailing space, so its line draws the label at the right
    // end as the assertion below requires.
    const DrawnRow plain(*model({0, 0, 5}), 390);
    ASSERT_EQ(KTDownloadingCell::remainingTimeText(*model({0, 0, 5})), "5 ثواني");
    const QFontMetrics metrics(plain.cell.lblDetails->font());
    const QRect line = plain.detailsLine(3);
    // The words of the label, without what follows them.
    const QRect label(line.right() - metrics.horizontalAdvance(QStringLiteral("الوقت المتبقي")), line.top(),
                      metrics.horizontalAdvance(QStringLiteral("الوقت المتبقي")), line.height());
    // The label's ink must start within 8 pixels of the line's right edge.
    ASSERT_GT(plain.rightmostInk(label), label.right() - 8) << "the label starts at the right edge";
    const struct {
        const char* name;
        RemainingTime left;
        std::string text;
    } cases[] = {{"whole minutes", {0, 2, 0}, "2 دقائق "},
                 {"whole hours", {1, 0, 0}, "1 ساعات "},
                 {"nothing left", {0, 0, 0}, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = model(c.left);
        ASSERT_EQ(KTDownloadingCell::remainingTimeText(*m), c.text);
        const DrawnRow row(*m, 390);
        // The trailing space of "2 دقائق " and "1 ساعات " is kept in the text; the drawing alone
        // must not shift.
        EXPECT_EQ(row.cell.lblDetails->text(), KTDownloadingCell::detailsText(*m)) << "the text stays as it is";
        EXPECT_TRUE(row.image.copy(label) == plain.image.copy(label)) << "the label is drawn elsewhere";
        // The other lines are drawn alike.
        for (int n : {0, 2, 4})
            EXPECT_TRUE(row.image.copy(row.detailsLine(n)) == plain.image.copy(plain.detailsLine(n))) << "line " << n;
    }
}

TEST(DownloadingCell, TheTitleStartsAtTheEdgeOfTheDetails) {
    const auto model = record({.file = FileSize{10, "MB"},
                               .downloaded = FileSize{5, "MB"},
                               .remaining = RemainingTime{0, 0, 5},
                               .speed = Speed{1, "MB"},
                               .progress = 0.5f});
    // At both widths the details' ink lies in the right half, as a right-to-left row draws it, and
    // the title's right edge must sit within 6 pixels of it.
    for (int width : {390, 1000}) {
        SCOPED_TRACE(width);
        const DrawnRow row(*model, width);
        const int details = row.rightmostInk(row.areaOf(row.cell.lblDetails));
        ASSERT_GT(details, width / 2);
        EXPECT_NEAR(row.rightmostInk(row.areaOf(row.cell.lblTitle)), details, 6);
    }
}

class QueuePopover : public testing::Test {
protected:
    // Removes the saved queue method, so each test starts with none saved.
    void SetUp() override { platform::UserDefaults::standard().removeObjectForKey("kSavedDownloadPreferenceType"); }
    std::shared_ptr<QueueSettingPopOverViewController> make() {
        auto popover = std::make_shared<QueueSettingPopOverViewController>();
        // The layout builder must be set before loadViewIfNeeded so the view is built with
        // segControlSorting connected.
        popover->setLayoutBuilder(layOutQueueSettingPopOverScene);
        popover->loadViewIfNeeded();
        return popover;
    }
};

TEST_F(QueuePopover, ShowsTheSavedMethodAtEachShowing) {
    const struct {
        std::optional<std::string> saved;
        int segment;
    } cases[] = {{std::nullopt, 0}, {"All", 0}, {"1 by 1", 1}, {"all", 1}, {"", 1}};
    auto popover = make();
    EXPECT_EQ(popover->segControlSorting->titleForSegment(0), "All");
    EXPECT_EQ(popover->segControlSorting->titleForSegment(1), "1 by 1");
    for (const auto& c : cases) {
        if (c.saved)
            Utility::saveDownloadPreferenceType(*c.saved);
        else
            platform::UserDefaults::standard().removeObjectForKey("kSavedDownloadPreferenceType");
        // The same popover is reused, so each showing must read the saved value again.
        popover->viewWillAppear(false);
        EXPECT_EQ(popover->segControlSorting->selectedSegmentIndex(), c.segment) << c.saved.value_or("(none)");
    }
    // Without the outlet, viewWillAppear must return without selecting anything.
    popover->segControlSorting = nullptr;
    popover->viewWillAppear(false);  // no outlet: nothing selected, nothing breaks
}

TEST_F(QueuePopover, EveryChangeIsSavedAtOnceAndAnnouncedToNobody) {
    int posted = 0;
    // Counts posts of kDownloadQueueSettingsChanged; the observer is removed at the end, as it
    // captures a local.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kDownloadQueueSettingsChanged, [&](const platform::Notification&) { ++posted; });
    auto popover = make();
    popover->viewWillAppear(false);
    // Each tap saves at once, with no closing of the popover in between.
    popover->segControlSorting->tapSegment(1);
    EXPECT_EQ(Utility::getSavedDownloadPreferenceType(), "1 by 1");
    popover->segControlSorting->tapSegment(0);
    EXPECT_EQ(Utility::getSavedDownloadPreferenceType(), "All");
    popover->segControlSorting->tapSegment(1);
    EXPECT_EQ(Utility::getSavedDownloadPreferenceType(), "1 by 1");
    EXPECT_EQ(posted, 0);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// The finished file of a download whose folder has gone is kept in the Documents folder, from
// the session's thread, without replacing a file that is there.
TEST(DestinationMissing, FinishedFileIsKeptInDocumentsUnderAFreeName) {
    const std::string documents = KTUtility::baseFilePath();
    auto write = [](const std::string& path, const std::string& text) {
        // The stream is a temporary closed at the end of the statement, so the bytes are on disk
        // before the method reads them.
        std::ofstream(path, std::ios::binary) << text;
    };
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto list = std::make_shared<KTDownloadManagerViewController>();
    // A sibling of Documents, so the temporary file survives each case's removal of Documents.
    const std::string scratch = fs::path(documents).parent_path() / "scratch";
    fs::create_directories(scratch);

    struct Case {
        const char* name;
        bool documentsGone;
        bool taken;
        std::string expectedName;
    } cases[] = {
        {"free name", false, false, "report.pdf"},
        {"name taken", false, true, "report(1).pdf"},
        {"Documents itself gone", true, false, "report.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing; "Documents itself gone" leaves the folder absent, so the
        // method must create it.
        fs::remove_all(documents);
        if (!c.documentsGone) fs::create_directories(documents);
        if (c.taken) write(documents + "/report.pdf", "older file");
        const std::string temporary = scratch + "/CFNetworkDownload_1.tmp";
        write(temporary, "new bytes");
        auto model = std::make_shared<KTDownloadModel>("report.pdf", "http://h/report.pdf", "/gone");
        // Called from another thread and joined, then the main queue runs for 20ms so work the
        // method posted there is done before the checks.
        std::thread session([&] {
            list->downloadRequestDestinationDoestNotExists(model, 0, platform::URL::fileURLWithPath(temporary));
        });
        session.join();
        platform::dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(read(documents + "/" + c.expectedName), "new bytes");
        if (c.taken) {
            EXPECT_EQ(read(documents + "/report.pdf"), "older file");
        }
        // The model takes the name chosen, such as "report(1).pdf" when "report.pdf" is taken.
        EXPECT_EQ(model->fileName, c.expectedName);
        EXPECT_FALSE(list->isViewLoaded()) << "no view is touched";
    }
}

// The manager is made on first use with the background session's identifier and the completion
// handler of its source, read that once; the session's end of events reaches the handler.
TEST(DownloadsListManager, MadeOnceWithTheHandlerOfThatMoment) {
    // Installs the scripted world so the session made for the manager is a scripted one the test
    // can reach through background().
    scripted::World::get().install();
    auto list = std::make_shared<KTDownloadManagerViewController>();
    int sourceReads = 0, firstCalls = 0, laterCalls = 0;
    std::function<void()> handler = [&] { ++firstCalls; };
    list->backgroundSessionCompletionHandlerSource = [&] {
        ++sourceReads;
        return handler;
    };
    auto manager = list->downloadManager();
    // Replacing the handler after the first call must not reach the manager; sourceReads of 1
    // shows the source was read only once.
    handler = [&] { ++laterCalls; };  // a handler kept later does not reach this manager
    EXPECT_EQ(list->downloadManager(), manager);
    EXPECT_EQ(sourceReads, 1);
    auto session = scripted::World::get().background();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->configuration().identifier, KTDownloadManagerViewController::kBackgroundSessionIdentifier);
    EXPECT_EQ(manager->delegate.lock(), std::dynamic_pointer_cast<DownloadManagerDelegate>(list));
    // Signals the end of background events and drains them; the main queue runs for up to 5s until
    // the first handler has been called.
    session->finishEvents();
    session->drain();
    EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return firstCalls == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(laterCalls, 0);
    list.reset();
    manager.reset();
    // Clears the session factory that install() set.
    platform::net::URLSession::setFactory({});
}

}  // namespace
