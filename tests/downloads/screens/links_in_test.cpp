// Links into the downloads list, over the real background session, the tests' HTTP server and
// libmpv with null outputs: the add button's sheet, the central add path and its names, the
// watch-or-download question, and the watch path in each player.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "downloads/screens/add_download_view_controller.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "list_test_support.h"
#include "platform/ads/interstitial.h"
#include "platform/media/player.h"
#include "platform/net/url_session.h"
#include "platform/store/app_config.h"
#include "platform/store/user_defaults.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/window.h"
#include "player/interstitial_presenter.h"
#include "player/landscape_player.h"
#include "player/media_fixture.h"
#include "player/orvo_player_view_controller.h"
#include "player/saved_duration_info.h"
#include "support/http_server.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using platform::ui::ProgressOverlay;
using platform::ui::testkit::runMainQueueUntil;

// Two hosts written into this process's configuration. Links naming the file host are cut at "?/".
// Links naming the streaming host bring an interstitial with a download.
constexpr char kFileHost[] = "files.pellamo.test";
constexpr char kStreamingHost[] = "stream.pellamo.test";

// The hosts of this process's configuration, written before anything reads it.
bool configure() {
    // The static initializer runs once per process. It writes config.json under PELLAMO_HOME
    // before the first reader and reports whether AppConfig then sees the file host. Every SetUp
    // asserts this, so a configuration that did not take fails each test at once.
    static const bool done = [] {
        std::ofstream(std::string(std::getenv("PELLAMO_HOME")) + "/config.json")
            << R"({"fileHost": ")" << kFileHost << R"(", "streamingHost": ")" << kStreamingHost << R"("})";
        return platform::AppConfig::shared().fileHost() == kFileHost;
    }();
    return done;
}

// One server for the whole process, created on first use. Names set by earlier tests stay set.
testsupport::HttpServer& server() {
    static testsupport::HttpServer s;
    return s;
}

// Fixture around a ListWindow whose storyboard also knows the add sheet and the player scenes.
// Every test starts from an empty Documents folder and no rows.
class LinksIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(configure());
        platform::net::URLSession::setFactory({});
        playertest::useNullOutputs();
        // Keeps each overlay up for 60 s, so its state and status can still be read after the call
        // that showed it. TearDown puts back 1500.
        ProgressOverlay::setDisplayDuration(60000);
        // A download finished by an earlier test leaves an interstitial due; this list starts without.
        Utility::saveShouldShowAd(false);
        ui = std::make_unique<screenstest::ListWindow>();
        registerAddDownloadScenes(*ui->storyboard);
        player::registerPlayerScenes(*ui->storyboard);
        list = ui->list;
        documents = KTUtility::baseFilePath();
        // An empty Documents folder means collision-free names start from the plain name.
        // "report.pdf" only becomes "report(1).pdf" where a test creates the file first.
        for (const auto& e : fs::directory_iterator(documents)) fs::remove_all(e.path());
    }
    void TearDown() override {
        player::setInterstitialPresenter({});
        ProgressOverlay::dismiss();
        ProgressOverlay::setDisplayDuration(1500);
        if (ui->tabs->presentedViewController()) ui->tabs->dismissViewControllerAnimated(false);
        // The background session outlives the list: downloads left in it would come back as the
        // next test's rows.
        while (!records().empty()) list->downloadManager()->cancelTaskAtIndex(0);
        ui.reset();
    }

    const std::vector<KTDownloadModelPtr>& records() { return list->downloadManager()->downloadingArray(); }
    // A file of the test server, with its bytes set by name.
    std::string serve(const std::string& name, std::int64_t size, int seed) {
        server().set(name, "size=" + std::to_string(size) + "&seed=" + std::to_string(seed));
        return server().url("/file/" + name);
    }
    bool finished(const std::string& name, std::int64_t size, int seed) {
        const std::string path = documents + "/" + name;
        return runMainQueueUntil(
            [&] {
                return fs::exists(path) && testsupport::sha256OfFile(path) == testsupport::patternSha256(seed, size);
            },
            30s);
    }
    std::shared_ptr<platform::ui::AlertController> question() { return ui->presentedAlert(); }

    std::unique_ptr<screenstest::ListWindow> ui;
    std::shared_ptr<screenstest::CountingList> list;
    std::string documents;
};

// ---------------------------------------------------------------------------
// The add path

TEST_F(LinksIn, TheAddPathNamesTheFileAndSendsTheLink) {
    struct Case {
        std::string link;
        std::vector<std::string> present;  // in Documents beforehand
        std::string fileName, fileURL;
    };
    const std::string base = server().url("/file/");
    const std::string h = kFileHost;
    const Case cases[] = {
        {base + "report.pdf", {}, "report.pdf", base + "report.pdf"},
        {base + "report.pdf", {"report.pdf"}, "report(1).pdf", base + "report.pdf"},
        {base + "file.zip?x=1", {}, "file.zip?x=1", base + "file.zip?x=1"},
        {base + "get.bin?from=" + h + "&title=Name.mp4?/Other.mp4",
         {"Name.mp4"},
         "Name(1).mp4",
         base + "get.bin?from=" + h + "&title=Name.mp4"},
        {base + "get.bin?from=" + h + "?/Other.mp4", {}, "Other.mp4", base + "get.bin?from=" + h},
        {base + "get.bin?from=" + h + "&title=Name.mp4",
         {},
         "get.bin?from=" + h + "&title=Name.mp4",
         base + "get.bin?from=" + h + "&title=Name.mp4"},
        // A space or a letter outside ASCII makes no URL: the file keeps the name as written, the
        // request gets those bytes percent-encoded and keeps its host and path.
        {"http://127.0.0.1:9/a b.pdf", {}, "a b.pdf", "http://127.0.0.1:9/a%20b.pdf"},
        {"http://127.0.0.1:9/تقرير_سنوي.pdf",
         {},
         "تقرير_سنوي.pdf",
         "http://127.0.0.1:9/%D8%AA%D9%82%D8%B1%D9%8A%D8%B1_%D8%B3%D9%86%D9%88%D9%8A.pdf"},
    };
    // Every case adds exactly one row. The count checks both the model array and the table's row
    // count after each call.
    size_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Names a case lists as present are written before its link is added, which forces the
        // "(1)" suffix.
        for (const auto& p : c.present) std::ofstream(documents + "/" + p) << "taken";
        list->addDownload(c.link);
        ASSERT_EQ(records().size(), ++rows);
        EXPECT_EQ(ui->table().numberOfRowsInSection(0), static_cast<int>(rows));
        EXPECT_EQ(records().back()->fileName, c.fileName);
        EXPECT_EQ(records().back()->fileURL, c.fileURL);
        // An accepted link leaves the overlay hidden. Only refusals show an error.
        EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::hidden);
    }
}

TEST_F(LinksIn, ALinkWithoutURLIsRefusedWithoutARow) {
    for (const std::string link : {"", "no scheme here", "example.com/a b.pdf", "\u200f"}) {
        SCOPED_TRACE(link);
        // Dismissed first, so the error state checked below belongs to this link alone.
        ProgressOverlay::dismiss();
        list->addDownload(link);
        EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::error);
        EXPECT_EQ(ProgressOverlay::status(), "الرابط خطأ");
        EXPECT_TRUE(records().empty());
        EXPECT_EQ(ui->table().numberOfRowsInSection(0), 0);
    }
}

TEST_F(LinksIn, TheAddButtonOpensTheSheetAndAnAcceptedLinkIsDownloaded) {
    const std::string link = serve("sheet.pdf", 300000, 5);
    // An older file already takes "sheet.pdf", so the accepted download must be named
    // "sheet(1).pdf".
    std::ofstream(documents + "/sheet.pdf") << "an older file of that name";
    list->navigationItem().rightBarButtonItem()->tap();
    std::shared_ptr<platform::ui::NavigationController> sheetNav;
    ASSERT_TRUE(runMainQueueUntil([&] {
        sheetNav = std::dynamic_pointer_cast<platform::ui::NavigationController>(ui->tabs->presentedViewController());
        return sheetNav != nullptr;
    }));
    auto sheet = std::dynamic_pointer_cast<AddDownloadViewController>(sheetNav->viewControllers().front());
    ASSERT_TRUE(sheet && sheet->textField);
    EXPECT_TRUE(sheet->textField->isFirstResponder());
    EXPECT_EQ(sheet->textField->text(), "");
    EXPECT_EQ(sheet->addDownloadDelegate.lock().get(), static_cast<AddDownloadViewControllerDelegate*>(list.get()));

    // The test server's address has a port, which the sheet refuses.
    sheet->textField->setText(link);
    sheet->navigationItem().rightBarButtonItem()->tap();
    EXPECT_EQ(ProgressOverlay::status(), AddDownloadViewController::kInvalidLinkMessage);
    EXPECT_EQ(ui->tabs->presentedViewController(), sheetNav);
    EXPECT_TRUE(records().empty());

    // What the sheet hands over goes the central add path.
    sheet->addDownloadDelegate.lock()->addDownloadViewControllerDidEnterLink(*sheet, link);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]->fileName, "sheet(1).pdf");
    EXPECT_TRUE(finished("sheet(1).pdf", 300000, 5));
}

TEST_F(LinksIn, WithoutATabBarTheSheetIsNotShown) {
    auto storyboard = ui->storyboard;
    // A list with no tab bar above it, placed directly in a window of its own.
    auto lonely =
        storyboard->instantiate<KTDownloadManagerViewController>(KTDownloadManagerViewController::kSceneIdentifier);
    platform::ui::Window window;
    window.setRootViewController(lonely);
    lonely->presentAddDownload();
    EXPECT_FALSE(lonely->presentedViewController());
}

// ---------------------------------------------------------------------------
// The question

TEST_F(LinksIn, TheQuestionOffersWatchAndDownloadAndNoWayOut) {
    // Port 9 is never requested here: the question is shown before anything is fetched, and no
    // choice is made.
    list->addDownloadTaskToDestinationWithUrlString("http://127.0.0.1:9/x.mp4");
    auto alert = question();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->preferredStyle(), platform::ui::AlertControllerStyle::alert);
    EXPECT_EQ(alert->alertTitle(), "اختيار :");
    EXPECT_FALSE(alert->message());
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), "مشاهدة");
    EXPECT_EQ(alert->actions()[1]->title(), "تحميل");
    for (const auto& a : alert->actions()) EXPECT_EQ(a->style(), platform::ui::AlertActionStyle::defaultStyle);
    // Tapping outside leaves the alert in place. The only ways out are its two actions.
    alert->tapOutside();
    EXPECT_EQ(question(), alert) << "it cannot be dismissed without choosing";
    // Failures and finished downloads close only the tagged row sheets, not this question.
    list->downloadRequestDidFailedWithError(platform::Error{"d", 1, "e"},
                                            std::make_shared<KTDownloadModel>("a", "b", ""), 0);
    EXPECT_TRUE(alert->presentingViewController());
    // No action was taken, so the alert is dismissed by hand before TearDown.
    alert->dismissViewControllerAnimated(false);
}

TEST_F(LinksIn, DownloadChoiceAddsTheLinkAndEndsInTheFile) {
    // 2 << 20 is 2097152 bytes, large enough to be a real transfer through the background session.
    const std::string link = serve("chosen.bin", 2 << 20, 9);
    list->addDownloadTaskToDestinationWithUrlString(link);
    ASSERT_TRUE(question());
    ASSERT_TRUE(question()->tapAction("تحميل"));
    EXPECT_FALSE(question());
    ASSERT_EQ(records().size(), 1u);
    // The link parses as it stands, so it is sent unchanged.
    EXPECT_EQ(records()[0]->fileURL, link);
    EXPECT_TRUE(finished("chosen.bin", 2 << 20, 9));
    // Neither the link's host nor its text names the streaming host, so no interstitial is loaded.
    EXPECT_FALSE(list->interstitial) << "not a link of the streaming host";
}

TEST_F(LinksIn, DownloadChoiceForTheStreamingHostShowsAnInterstitial) {
    auto& ads = platform::ads::MobileAds::sharedInstance();
    // The ad settings are process-wide. The originals are kept here and restored at the end.
    const auto original = ads.settings();
    auto settings = original;
    settings.creativeURL = server().url("/creative/png");
    ads.setSettings(settings);
    std::vector<platform::ui::ViewController*> shownOver;
    // Replaces real presentation with a recorder of the root controller each interstitial is shown
    // over. TearDown resets the presenter.
    player::setInterstitialPresenter(
        [&](platform::ads::Interstitial&, platform::ui::ViewController& root) { shownOver.push_back(&root); });
    // Slow enough that neither download finishes (and leaves the list) while the test counts rows.
    server().set("s.bin", "size=4000000&seed=1&rate=65536");
    // The streaming host appears only in the query, while the request still goes to the test
    // server.
    const std::string link = server().url("/file/s.bin") + "?via=" + kStreamingHost;

    // None ready: one is loaded, and shown from the tab bar once it has arrived.
    list->download(link);
    EXPECT_EQ(records().size(), 1u);
    ASSERT_TRUE(list->interstitial);
    ASSERT_TRUE(runMainQueueUntil([&] { return !shownOver.empty(); }, 20s));
    EXPECT_EQ(shownOver[0], ui->tabs.get());

    // One ready: shown at once, with the list as its root.
    list->interstitial = platform::ads::Interstitial::create("unit");
    list->interstitial->loadRequest({});
    ASSERT_TRUE(runMainQueueUntil([&] { return list->interstitial->isReady(); }, 20s));
    const auto ready = list->interstitial;
    list->download(link);
    ASSERT_EQ(shownOver.size(), 2u);
    EXPECT_EQ(shownOver[1], list.get());
    EXPECT_EQ(list->interstitial, ready);
    EXPECT_EQ(records().size(), 2u);

    // A link that makes no URL is refused, and still gets its interstitial.
    list->download(std::string("no url ") + kStreamingHost);
    EXPECT_EQ(ProgressOverlay::status(), "الرابط خطأ");
    EXPECT_EQ(records().size(), 2u);
    EXPECT_EQ(shownOver.size(), 3u) << "the ready one, not shown for real here, is shown again";
    ads.setSettings(original);
}

// ---------------------------------------------------------------------------
// The watch path

class WatchPath : public LinksIn {
protected:
    void SetUp() override {
        LinksIn::SetUp();
        clip = playertest::shortVideo(3.0);
        ASSERT_FALSE(clip.empty());
        server().set("clip.mp4", "path=" + clip);
    }
    std::string clip;
};

// Stricter than in the hand-off tests: the current item must also be readyToPlay before progress
// past 0.2 s counts.
bool playing(const std::shared_ptr<platform::media::Player>& p) {
    return p && runMainQueueUntil(
                    [&] {
                        return p->rate() > 0 && p->currentItem() &&
                               p->currentItem()->status() == platform::media::PlayerItem::Status::readyToPlay &&
                               p->currentTime().seconds() > 0.2;
                    },
                    20s);
}

TEST_F(WatchPath, TheInAppPlayerPlaysTheStreamWithItsTitle) {
    Utility::saveDefaultPlayerTypeWithPlayerType(1);
    const std::string link = server().url("/file/clip.mp4?/Episode1.mp4");
    list->addDownloadTaskToDestinationWithUrlString(link);
    ASSERT_TRUE(question()->tapAction("مشاهدة"));
    auto screen = std::dynamic_pointer_cast<player::OrvoPlayerViewController>(list->presentedViewController());
    ASSERT_TRUE(screen);
    // The player is given the whole link, including the "?/Episode1.mp4" that only supplies the
    // title.
    EXPECT_EQ(screen->nowPlayingUrl()->absoluteString(), link) << "played from the whole link";
    EXPECT_EQ(screen->videoTitle(), "Episode1");
    EXPECT_FALSE(screen->isLocalFile());
    // The player's view loaded after its fields were set, so it already knew the link was a stream
    // and loaded an ad.
    EXPECT_TRUE(screen->interstitial()) << "its view loaded before the fields: a stream loads an ad";
    EXPECT_EQ(screen->titleLabel->text(), "Episode1");
    ASSERT_TRUE(screen->playerView->item());
    EXPECT_EQ(screen->playerView->item()->url().absoluteString(), link);
    EXPECT_TRUE(playing(screen->playerView->player()));
    EXPECT_TRUE(records().empty()) << "a watched stream gets no row";
}

TEST_F(WatchPath, TheSystemPlayerStartsOnceShownAtTheSavedPosition) {
    Utility::saveDefaultPlayerTypeWithPlayerType(2);
    const std::string link = server().url("/file/clip.mp4?/Episode2.mp4");
    // A position kept for the title: the screen seeks there as its view loads, so the fields
    // were set before.
    player::savePlaybackPosition(platform::MediaTime::make(1500, 1000),
                                 {platform::URL::fromString(link), false, "Episode2"});
    list->addDownloadTaskToDestinationWithUrlString(link);
    ASSERT_TRUE(question()->tapAction("مشاهدة"));
    auto screen = std::dynamic_pointer_cast<player::LandscapePlayer>(list->presentedViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->videoTitle(), "Episode2");
    EXPECT_EQ(screen->nowPlayingUrl()->absoluteString(), link);
    ASSERT_TRUE(screen->player());
    EXPECT_TRUE(screen->hasTimeObserver());
    EXPECT_TRUE(playing(screen->player()));
    EXPECT_GE(screen->player()->currentTime().seconds(), 1.5);
}

TEST_F(WatchPath, FileHostLinksGetNoTitleAndLinksWithASpaceKeepTheirHost) {
    Utility::saveDefaultPlayerTypeWithPlayerType(1);
    struct Case {
        std::string link, played, title;
    };
    const std::string clipLink = server().url("/file/clip.mp4");
    const Case cases[] = {
        // The file host's link is cut at its first "?/".
        {clipLink + "?from=" + kFileHost + "?/Episode1.mp4", clipLink + "?from=" + kFileHost, ""},
        // No URL as it stands: only the space is encoded, so that the stream keeps its host and
        // path (and its title).
        {clipLink + " ?/Episode1.mp4", clipLink + "%20?/Episode1.mp4", "Episode1"},
        {clipLink, clipLink, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // watch() is the path the watch action leads to, called here without a question.
        list->watch(c.link);
        auto screen = std::dynamic_pointer_cast<player::OrvoPlayerViewController>(list->presentedViewController());
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->videoTitle(), c.title);
        EXPECT_EQ(screen->nowPlayingUrl()->absoluteString(), c.played);
        // Dismissed so the next case's cast finds its own player.
        list->dismissViewControllerAnimated(false);
    }
    // Nothing makes a URL: no player.
    list->watch("no url here");
    EXPECT_FALSE(list->presentedViewController());
}

// ---------------------------------------------------------------------------
// Bad input

// Every entry of the home folder, below Documents only the top level.
std::set<std::string> homeEntries() {
    std::set<std::string> out;
    const fs::path home = std::getenv("PELLAMO_HOME");
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), home).string();
        // rfind(x, 0) == 0 is a prefix test. Entries whose path starts with "sessions" are listed
        // but not descended into.
        if (rel.rfind("sessions", 0) == 0) it.disable_recursion_pending();
        out.insert(rel);
    }
    return out;
}

TEST_F(WatchPath, BadInputGetsOneOfTheAnswersAndNothingOutsideDocuments) {
    std::string manySegments = server().url("/file");
    // 100000 segments of "/s" add about 200 KB of path to one link.
    for (int i = 0; i < 100000; ++i) manySegments += "/s";
    manySegments += "/x.bin";
    const std::string cases[] = {
        "",
        "     ",
        std::string(1 << 20, 'x'),
        server().url("/file/") + std::string(1 << 20, 'y'),
        std::string("http://127.0.0.1:9/a\0b\x01\x1f.bin", 28),
        std::string("\0", 1),
        "\u200f" + server().url("/file/rtl.bin") + "\u200e",
        "http://مثال.إختبار/ملف.pdf",
        "javascript:alert(document.cookie)",
        "file:///etc/passwd",
        "file:///etc/../etc/shadow?/..",
        server().url("/file/x.bin?from=") + kFileHost + "&title=../../escape.bin?/y",
        server().url("/file/x.bin?from=") + kFileHost + "&title=/etc/passwd?/y",
        manySegments,
    };
    Utility::saveDefaultPlayerTypeWithPlayerType(1);
    const auto before = homeEntries();
    for (const auto& text : cases) {
        // Long inputs are cut to 120 characters in the trace, so failure messages stay readable.
        SCOPED_TRACE(text.size() > 120 ? text.substr(0, 120) + "…" : text);
        // Each text goes through the question twice, once with each action.
        for (const char* choice : {"تحميل", "مشاهدة"}) {
            ProgressOverlay::dismiss();
            const size_t rows = records().size();
            list->addDownloadTaskToDestinationWithUrlString(text);
            ASSERT_TRUE(question());
            ASSERT_TRUE(question()->tapAction(choice));
            const bool refused = ProgressOverlay::status() == "الرابط خطأ";
            const bool added = records().size() == rows + 1;
            const bool played =
                std::dynamic_pointer_cast<player::OrvoPlayerViewController>(list->presentedViewController()) != nullptr;
            // The download action must give exactly one outcome: refused, one new row, or a
            // player. Example: a refused download scores 1 + 0 + 0 = 1. The watch action must give
            // a player or nothing, and never a refusal or a row.
            EXPECT_EQ(int(refused) + int(added) + int(played), std::string(choice) == "تحميل" ? 1 : int(played))
                << choice;
            if (added) {
                const std::string name = records().back()->fileName.value_or("");
                // A name with a slash or NUL could point outside Documents or be cut short by the
                // file system.
                EXPECT_EQ(name.find('/'), std::string::npos);
                EXPECT_EQ(name.find('\0'), std::string::npos);
            }
            if (played) list->dismissViewControllerAnimated(false);
        }
    }
    // Let every transfer end one way or the other.
    runMainQueueUntil(
        [&] {
            for (const auto& r : records())
                if (r->status == TaskStatus::validating || r->status == TaskStatus::downloading) return false;
            return true;
        },
        60s);
    for (const auto& entry : homeEntries()) {
        if (before.count(entry)) continue;
        SCOPED_TRACE(entry.size() > 120 ? entry.substr(0, 120) + "…" : entry);
        EXPECT_TRUE(entry.rfind("Documents/", 0) == 0) << "a new entry outside Documents";
        // "Documents/" is 10 characters long. A slash at index 10 or later therefore means the
        // entry sits inside a subfolder of Documents.
        EXPECT_EQ(entry.find('/', 10), std::string::npos) << "an entry below a folder of Documents";
    }
}

}  // namespace
