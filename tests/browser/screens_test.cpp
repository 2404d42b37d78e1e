// The file browser in a window: root and pushed levels, rows, the highlight of a changed row, the
// sort popover, finished downloads joining the root list, and the Wi-Fi alert.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>

#include "browser/kt_downloaded_cell.h"
#include "browser/kt_downloaded_view_controller.h"
#include "browser/wifi_transfer.h"
#include "browser/sorting_pop_over_view_controller.h"
#include "browser_fixture.h"
#include "downloads/engine/download_manager.h"
#include "foundation/constants.h"
#include "foundation/ext_attr_helper.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/ads/interstitial.h"
#include "platform/core/path.h"
#include "platform/store/notification_center.h"
#include "platform/store/user_defaults.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/index_path.h"
#include "platform/ui/look.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "support/http_server.h"
#include "support/local.h"
#include "transfer/ios_http_server.h"

namespace fs = std::filesystem;
using browser::KTDownloadedCell;
using browser::KTDownloadedViewController;
using browsertest::makeFile;
using platform::ui::IndexPath;
using platform::ui::testkit::runMainQueueUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The free-space text: the byte-count text of the free space (other processes change the figure
// all the time) and the words after it.
bool isFreeSpaceText(const std::string& text) {
    static const std::regex format("^[0-9]+(\\.[0-9]+)? (GB|MB|KB|Bytes) المساحة المتوفرة$");
    return std::regex_match(text, format);
}

class BrowserScreen : public testing::Test {
protected:
    void SetUp() override {
        documents = browsertest::freshDocuments();
        platform::UserDefaults::standard().removeObjectForKey("kSavedSortingOrder");
        Utility::saveShouldShowAd(false);
    }
    void TearDown() override {
        window.reset();
        tabs.reset();
        nav.reset();
        root.reset();
    }
    // The browser as the application shows it: the root level in a navigation controller, in a
    // tab bar, in a window; shown, so that it has listed its folder.
    void open() {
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
    std::shared_ptr<KTDownloadedViewController> top() {
        return std::dynamic_pointer_cast<KTDownloadedViewController>(nav->topViewController());
    }
    int rowOf(const KTDownloadedViewController& vc, const std::string& name) {
        for (std::size_t i = 0; i < vc.filesArray.size(); ++i)
            if (vc.filesArray[i]->fileName() == name) return static_cast<int>(i);
        return -1;
    }
    KTDownloadedCell* cellOf(KTDownloadedViewController& vc, const std::string& name) {
        const int row = rowOf(vc, name);
        if (row < 0) return nullptr;
        vc.tblViewFiles->scrollToRowAtIndexPath(IndexPath::forRow(row, 0), platform::ui::ScrollPosition::middle, false);
        return static_cast<KTDownloadedCell*>(vc.tblViewFiles->cellForRowAtIndexPath(IndexPath::forRow(row, 0)));
    }

    bool animated = false;
    std::string documents;
    std::shared_ptr<platform::ui::Storyboard> storyboard;
    std::shared_ptr<KTDownloadedViewController> root;
    std::shared_ptr<platform::ui::NavigationController> nav;
    std::shared_ptr<platform::ui::TabBarController> tabs;
    std::unique_ptr<platform::ui::Window> window;
};

// As the window system delivers a mouse button: pressed and released at the middle of the
// widget, through its window; a second click soon after is a double click, whose press comes
// with a double-click event.
void clickThroughWindow(QWidget* widget, bool second) {
    QWidget* top = widget->window();
    const QPointF at = widget->mapTo(top, widget->rect().center());
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, top->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(top->windowHandle(), &e);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    if (second) send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
}

}  // namespace

// The root level keeps a 93-point bottom inset and its bar with the free space; a pushed level
// hides the bar and never writes the free space.
TEST_F(BrowserScreen, RootAndPushedLevels) {
    fs::create_directories(documents + "/Sub Documents");
    makeFile(documents + "/Sub Documents/inner.txt", 10);
    makeFile(documents + "/top.txt", 10);
    open();

    EXPECT_EQ(root->title(), "الملفات");
    EXPECT_EQ(*root->currentRootPath(), KTUtility::baseFilePath());
    EXPECT_EQ(root->tblViewFiles->contentInset().bottom, 93);
    EXPECT_EQ(root->tblViewFiles->scrollIndicatorInsets().bottom, 93);
    EXPECT_TRUE(root->bottomToolbarView->isVisible());
    EXPECT_TRUE(isFreeSpaceText(root->avialableSpaceLabel->text())) << root->avialableSpaceLabel->text();
    EXPECT_EQ(root->tblViewFiles->numberOfRowsInSection(0), 2);

    root->tblViewFiles->tapRowAtIndexPath(IndexPath::forRow(rowOf(*root, "Sub Documents"), 0));
    ASSERT_TRUE(runMainQueueUntil(
        [&] { return top() != root && top()->appearanceState() == platform::ui::AppearanceState::appeared; }));
    auto pushed = top();
    EXPECT_EQ(*pushed->currentRootPath(), documents + "/Sub Documents");
    EXPECT_EQ(pushed->title(), "Sub الملفات");
    EXPECT_FALSE(pushed->bottomToolbarView->isVisible());
    EXPECT_EQ(pushed->avialableSpaceLabel->text(), "");
    EXPECT_EQ(pushed->tblViewFiles->contentInset().bottom, 0);
    ASSERT_EQ(pushed->filesArray.size(), 1u);
    EXPECT_EQ(pushed->filesArray[0]->fileName(), "inner.txt");
    EXPECT_FALSE(root->tblViewFiles->indexPathForSelectedRow());  // the tap's selection is undone

    // Back on the root, the list is built again and shows what changed meanwhile.
    makeFile(documents + "/later.txt", 10);
    nav->tapBackButton();
    ASSERT_TRUE(runMainQueueUntil([&] { return root->tblViewFiles->numberOfRowsInSection(0) == 3; }));
}

// Two quick clicks on a folder row (60 ms apart) open the folder once: the second one lands on
// the level that the first one's push is sliding over and is ignored, so "رجوع" leads back to
// the root.
TEST_F(BrowserScreen, DoubleClickOnAFolderOpensItOnce) {
    fs::create_directories(documents + "/sub");
    makeFile(documents + "/sub/inner.txt", 10);
    animated = true;
    open();
    KTDownloadedCell* cell = cellOf(*root, "sub");
    ASSERT_TRUE(cell);
    clickThroughWindow(cell, false);
    platform::ui::testkit::runMainQueueFor(60ms);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    clickThroughWindow(cell, true);
    ASSERT_TRUE(runMainQueueUntil(
        [&] { return top() != root && top()->appearanceState() == platform::ui::AppearanceState::appeared; }));
    platform::ui::testkit::runMainQueueFor(500ms);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(*top()->currentRootPath(), documents + "/sub");
    nav->tapBackButton();
    EXPECT_TRUE(runMainQueueUntil(
        [&] { return top() == root && root->appearanceState() == platform::ui::AppearanceState::appeared; }));
}

TEST_F(BrowserScreen, EmptyFolderShowsThePlaceholder) {
    open();
    EXPECT_TRUE(root->tblViewFiles->isEmptyListVisible());
    EXPECT_EQ(root->tblViewFiles->emptyListTitle(), "لا يوجد ملفات او مجلدات");
    EXPECT_EQ(root->tblViewFiles->emptyListBackgroundColour(), platform::ui::look::white());
}

// Rows: texts of the record, a video's thumbnail with a detail button, template icons with a
// disclosure indicator elsewhere, watched titles in light gray, three gray swipe buttons.
TEST_F(BrowserScreen, RowsShowTheRecord) {
    browsertest::makeVideo(documents + "/clip.mp4");
    makeFile(documents + "/paper.pdf", 2048);
    makeFile(documents + "/seen.mp3", 100);
    fs::create_directories(documents + "/folder");
    ExtAttrHelper::shared().setVideoWatchedWithUrl(platform::URL::fileURLWithPath(documents + "/seen.mp3"));
    open();

    auto* video = cellOf(*root, "clip.mp4");
    ASSERT_TRUE(video);
    const auto& record = *root->filesArray[rowOf(*root, "clip.mp4")];
    EXPECT_EQ(video->lblTitle->text(), "clip.mp4");
    EXPECT_EQ(video->lblSubtitle->text(), record.fileSubtitle());
    EXPECT_EQ(video->lblDetails->attributedText(), record.fileDetailedAttrText());
    EXPECT_EQ(video->accessoryType(), platform::ui::AccessoryType::detailButton);
    ASSERT_TRUE(runMainQueueUntil([&] { return !video->imgIcon->image().isNull(); }));
    EXPECT_TRUE(video->imgIcon->image().name().empty());  // a picture, not a named icon
    EXPECT_EQ(video->lblTitle->textColour(), platform::ui::look::black());

    struct Case {
        const char* name;
        const char* icon;
        bool watched;
    };
    for (const Case& c :
         {Case{"paper.pdf", kIconPDF, false}, Case{"seen.mp3", kIconAudio, true}, Case{"folder", kIconFolder, false}}) {
        SCOPED_TRACE(c.name);
        auto* cell = cellOf(*root, c.name);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->accessoryType(), platform::ui::AccessoryType::disclosureIndicator);
        EXPECT_EQ(cell->imgIcon->image().name(), c.icon);
        EXPECT_EQ(cell->imgIcon->image().renderingMode(), platform::ui::ImageRenderingMode::alwaysTemplate);
        EXPECT_EQ(cell->lblTitle->textColour(),
                  c.watched ? platform::ui::look::lightGray() : platform::ui::look::black());
        ASSERT_EQ(cell->rightButtons().size(), 3u);
        const char* titles[] = {"اعادة تسمية", "نقل", "نسخ"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(cell->rightButtons()[i].title, titles[i]);
            EXPECT_EQ(cell->rightButtons()[i].backgroundColour, platform::ui::look::systemGray());
        }
        EXPECT_TRUE(cell->tapSwipeButton(1));
    }
}

// A re-sort with a record selects its new row 0.4 s later, in the middle of the table, and
// deselects it 1.0 s after that.
TEST_F(BrowserScreen, HighlightsTheChangedRowThenClearsIt) {
    for (int i = 0; i < 40; ++i) makeFile(documents + "/file " + (i < 10 ? "0" : "") + std::to_string(i) + ".txt");
    open();
    auto record = std::make_shared<KTFileModel>(documents, "file 25b.txt");
    makeFile(record->filePathWithFileName());
    root->filesArray.push_back(record);

    const auto start = Clock::now();
    root->sortArrayForObject(record);
    const IndexPath expected = IndexPath::forRow(rowOf(*root, "file 25b.txt"), 0);
    ASSERT_EQ(expected.row, 26);
    EXPECT_FALSE(root->tblViewFiles->indexPathForSelectedRow());

    // The main queue is turned without a pause between looks, so that the moments seen are
    // those of the selection and of its end, not of the next look after them.
    const auto noticed = [](const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + 10s;
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            QCoreApplication::processEvents();
        }
        return true;
    };
    ASSERT_TRUE(noticed([&] { return root->tblViewFiles->indexPathForSelectedRow().has_value(); }));
    const auto selectedAt = Clock::now();
    EXPECT_GE(selectedAt - start, 390ms);
    EXPECT_EQ(root->tblViewFiles->indexPathForSelectedRow(), expected);
    const auto visible = root->tblViewFiles->indexPathsForVisibleRows();
    ASSERT_FALSE(visible.empty());
    EXPECT_LT(visible.front().row, expected.row);
    EXPECT_GT(visible.back().row, expected.row);

    ASSERT_TRUE(noticed([&] { return !root->tblViewFiles->indexPathForSelectedRow().has_value(); }));
    EXPECT_GE(Clock::now() - selectedAt, 990ms);
}

// A highlight whose row is gone when it fires does nothing.
TEST_F(BrowserScreen, HighlightOfARowThatIsGoneIsSkipped) {
    for (const char* n : {"a", "b", "c"}) makeFile(documents + "/" + n);
    open();
    root->sortArrayForObject(root->filesArray.back());  // row 2, 0.4 s from now
    root->filesArray.resize(1);
    root->tblViewFiles->reloadData();
    platform::ui::testkit::runMainQueueFor(700ms);
    EXPECT_FALSE(root->tblViewFiles->indexPathForSelectedRow());

    // Row gone between the selection and the deselection: the deselection is skipped.
    root->reloadContentOfCurrentDirectory();
    root->sortArrayForObject(root->filesArray.back());
    ASSERT_TRUE(runMainQueueUntil([&] { return root->tblViewFiles->indexPathForSelectedRow().has_value(); }));
    root->filesArray.clear();
    root->tblViewFiles->reloadData();
    platform::ui::testkit::runMainQueueFor(1300ms);
    EXPECT_EQ(root->tblViewFiles->numberOfRowsInSection(0), 0);
}

// The popover shows the saved key; choices are saved at once and applied once, at dismissal; a
// dismissal without a change highlights nothing.
TEST_F(BrowserScreen, SortPopoverReSortsWhenItCloses) {
    makeFile(documents + "/b.pdf", 10);
    makeFile(documents + "/a.txt", 10);
    fs::create_directories(documents + "/c");
    Utility::saveSortingOrder(kSortKeyFileName);
    open();
    using Names = std::vector<std::string>;
    auto order = [&] {
        Names out;
        for (const auto& r : root->filesArray) out.push_back(r->fileName());
        return out;
    };
    EXPECT_EQ(order(), (Names{"a.txt", "b.pdf", "c"}));

    ASSERT_TRUE(root->btnSort->tap());
    ASSERT_TRUE(root->sortPopOver && root->sortPopOver->isPopoverVisible());
    EXPECT_EQ(root->sortPopOver->passthroughViews(), platform::ui::BarButtonItems{root->btnSort});
    auto content =
        std::dynamic_pointer_cast<browser::SortingPopOverViewController>(root->sortPopOver->contentViewController());
    ASSERT_TRUE(content);
    EXPECT_EQ(
        root->sortPopOver->popoverContentSize(),
        storyboard->instantiateViewControllerWithIdentifier("SortingPopOverViewController")->view()->rect().size());
    auto& control = *content->segControlSorting;
    EXPECT_EQ(control.selectedSegmentIndex(), 0);
    control.tapSegment(1);
    control.tapSegment(2);
    EXPECT_EQ(Utility::getSavedSortingOrder(), "fileType");
    EXPECT_EQ(order(), (Names{"a.txt", "b.pdf", "c"}));  // not yet

    root->sortPopOver->tapOutside();
    EXPECT_FALSE(root->sortPopOver->isPopoverVisible());
    EXPECT_EQ(order(), (Names{"c", "b.pdf", "a.txt"}));  // folder, pdf, text

    // The same popover again, showing the key saved elsewhere meanwhile.
    auto* kept = root->sortPopOver.get();
    Utility::saveSortingOrder(kSortKeyFileSize);
    ASSERT_TRUE(root->btnSort->tap());
    EXPECT_EQ(root->sortPopOver.get(), kept);
    EXPECT_EQ(control.selectedSegmentIndex(), 1);
    Utility::saveSortingOrder(kSortKeyFileName);
    root->sortPopOver->tapOutside();
    EXPECT_EQ(order(), (Names{"a.txt", "b.pdf", "c"}));
    platform::ui::testkit::runMainQueueFor(600ms);
    EXPECT_FALSE(root->tblViewFiles->indexPathForSelectedRow());
}

namespace {

// Hands a finished download to the browser as the downloads list does: the path of the new file
// in the Documents folder, posted on the main thread.
class AnnouncingDelegate : public DownloadManagerDelegate {
public:
    int finished = 0;
    void downloadRequestDidUpdateProgress(const KTDownloadModelPtr&, std::int64_t) override {}
    void downloadRequestDidPopulatedInterruptedTasks(const std::vector<KTDownloadModelPtr>&) override {}
    void downloadRequestStarted(const KTDownloadModelPtr&, std::int64_t) override {}
    void downloadRequestFinished(const KTDownloadModelPtr& model, std::int64_t) override {
        ++finished;
        platform::NotificationCenter::defaultCenter().post(
            KTUtility::DownloadCompletedNotif(), std::string(platform::path::appendingPathComponent(
                                                     KTUtility::baseFilePath(), model->fileName.value_or(""))));
    }
};

}  // namespace

// A download that finishes while the root level is on screen joins the list at once, in sorted
// position, highlighted, and the free space is written again; a pushed level takes no notice.
TEST_F(BrowserScreen, AFinishedDownloadAppearsOnTheRootLevel) {
    for (const char* n : {"a.txt", "m.txt", "z.txt"}) makeFile(documents + "/" + n);
    fs::create_directories(documents + "/sub");
    open();
    testsupport::HttpServer server;
    auto delegate = std::make_shared<AnnouncingDelegate>();
    auto manager = DownloadManager::create("com.Pellamo.DownloadManager.BackgroundSession", delegate);
    ASSERT_TRUE(manager->sessionManager());

    root->avialableSpaceLabel->setText("stale");
    manager->addDownloadTask("n.bin", server.url("/file/n.bin?size=65536&seed=2"));
    ASSERT_TRUE(runMainQueueUntil([&] { return delegate->finished == 1; }, 30s));
    EXPECT_EQ(root->tblViewFiles->numberOfRowsInSection(0), 5);
    const int row = rowOf(*root, "n.bin");
    EXPECT_EQ(row, 2);  // a, m, n, sub, z
    EXPECT_TRUE(isFreeSpaceText(root->avialableSpaceLabel->text())) << root->avialableSpaceLabel->text();
    ASSERT_TRUE(
        runMainQueueUntil([&] { return root->tblViewFiles->indexPathForSelectedRow() == IndexPath::forRow(row, 0); }));

    // With a sub-folder on screen: nothing changes there.
    root->tblViewFiles->tapRowAtIndexPath(IndexPath::forRow(rowOf(*root, "sub"), 0));
    ASSERT_TRUE(runMainQueueUntil(
        [&] { return top() != root && top()->appearanceState() == platform::ui::AppearanceState::appeared; }));
    auto pushed = top();
    manager->addDownloadTask("o.bin", server.url("/file/o.bin?size=4096&seed=3"));
    ASSERT_TRUE(runMainQueueUntil([&] { return delegate->finished == 2; }, 30s));
    EXPECT_TRUE(pushed->filesArray.empty());
    EXPECT_EQ(pushed->tblViewFiles->numberOfRowsInSection(0), 0);
    nav->tapBackButton();
    ASSERT_TRUE(runMainQueueUntil([&] {
        return rowOf(*root, "o.bin") >= 0 && root->appearanceState() == platform::ui::AppearanceState::appeared;
    }));
    EXPECT_EQ(root->filesArray.size(), 6u);
}

// The observer lives as long as the root level: a released root takes no notifications.
TEST_F(BrowserScreen, ReleasedRootStopsObserving) {
    open();
    std::weak_ptr<KTDownloadedViewController> weak = root;
    TearDown();
    EXPECT_TRUE(weak.expired());
    makeFile(documents + "/late.txt");
    platform::NotificationCenter::defaultCenter().post(KTUtility::DownloadCompletedNotif(),
                                                       std::string(documents + "/late.txt"));
}

namespace {

bool connects(const std::string& address, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

// A client that asks for a file and, after the first bytes, stops reading: its download stays in
// the middle of its reply.
class SlowDownload {
public:
    SlowDownload(std::uint16_t port, const std::string& target) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        char first[4096];
        started_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                   ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
                   (received_ = recv(fd_, first, sizeof first, 0)) > 0;
    }
    ~SlowDownload() { close(fd_); }
    bool started() const { return started_; }
    // Reads on until the connection ends (true) or nothing comes for two seconds (false).
    bool endsWithin2s() {
        char buf[65536];
        for (timeval wait{2, 0}; setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;) {
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EAGAIN) return false;
            if (n <= 0) return true;
            received_ += n;
        }
        return false;
    }
    std::int64_t received() const { return received_; }

private:
    int fd_ = -1;
    bool started_ = false;
    std::int64_t received_ = 0;
};

}  // namespace

// The Wi-Fi button starts the shared server and shows where to reach it; "تم" stops it.
TEST_F(BrowserScreen, WifiAlertShowsTheAddressWhileTheServerRuns) {
    makeFile(documents + "/shared.txt", 5);
    open();
    auto& server = iOSHTTPServer::sharedInstance().httpServer();
    ASSERT_FALSE(server.isRunning());
    ASSERT_TRUE(root->btnWifi->tap());
    auto alert = std::dynamic_pointer_cast<platform::ui::AlertController>(root->presentedViewController());
    ASSERT_TRUE(alert);
    const std::uint16_t port = server.listeningPort();
    ASSERT_NE(port, 0);
    const std::string address = browser::WifiTransfer::getIPAddress();
    EXPECT_EQ(alert->preferredStyle(), platform::ui::AlertControllerStyle::alert);
    EXPECT_EQ(alert->alertTitle(), "مشاركة الملفات عن طريق الوايفاي");
    EXPECT_EQ(alert->message(), "يرجى فتح متصفح الخاص يك و الدخول الى هذا الرابط  \nhttp://" + address + ":" +
                                    std::to_string(port) + "\n عندما تكمل النقل قم بالضغط على تم");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "تم");

    // A browser reaches the page at the address shown (the loopback stands in when the machine
    // has no network).
    const std::string reach = address == "error" ? "127.0.0.1" : address;
    const std::string page =
        testsupport::commandOutput("curl -s --max-time 20 http://" + reach + ":" + std::to_string(port) + "/");
    EXPECT_NE(page.find("shared.txt"), std::string::npos) << page;

    // "تم" while a download is in the middle of its reply: the main thread is not held, and the
    // download ends at once, short of the file.
    constexpr std::int64_t kBig = 64 << 20;
    makeFile(documents + "/big.bin", kBig);
    SlowDownload download(port, "/big.bin");
    ASSERT_TRUE(download.started());
    const auto before = Clock::now();
    ASSERT_TRUE(alert->tapAction("تم"));
    const auto stall = Clock::now() - before;
    EXPECT_LT(stall, 100ms) << std::chrono::duration<double, std::milli>(stall).count() << " ms";
    EXPECT_FALSE(server.isRunning());
    EXPECT_FALSE(connects(reach, port));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(download.endsWithin2s());
    EXPECT_LT(download.received(), kBig);

    // A start right after serves again.
    iOSHTTPServer::sharedInstance().startServer();
    const std::uint16_t again = server.listeningPort();
    EXPECT_NE(again, 0);
    EXPECT_TRUE(connects("127.0.0.1", again));
    server.stop();
}

// While "kShowAds" is set, every appearance loads a new interstitial; a failed load leaves the
// flag set, a received one is shown over the screen and clears it.
TEST_F(BrowserScreen, InterstitialLoadsOnAppearanceWhileDue) {
    testsupport::HttpServer server;
    auto& ads = platform::ads::MobileAds::sharedInstance();
    const auto saved = ads.settings();
    auto settings = saved;
    settings.creativeURL = "";  // no fill
    ads.setSettings(settings);

    open();
    EXPECT_FALSE(root->interstitial);  // not due
    Utility::saveShouldShowAd(true);
    root->viewDidAppear(false);
    auto first = root->interstitial;
    ASSERT_TRUE(first);
    platform::ui::testkit::runMainQueueFor(300ms);
    EXPECT_TRUE(Utility::getSavedShouldShowAd());

    settings.creativeURL = server.url("/creative/png");
    ads.setSettings(settings);
    root->viewDidAppear(false);
    ASSERT_TRUE(root->interstitial);
    EXPECT_NE(root->interstitial, first);
    ASSERT_TRUE(runMainQueueUntil([&] { return root->interstitial->presentedScreen() != nullptr; }, 20s));
    EXPECT_FALSE(Utility::getSavedShouldShowAd());
    root->interstitial->tapCloseButton();
    ads.setSettings(saved);
}

// Odd names on screen: every row is drawn, and a valid name shows exactly as stored.
TEST_F(BrowserScreen, RowsOfOddNames) {
    const std::vector<std::string> names = {"a%41b.txt",
                                            "line\nbreak.txt",
                                            std::string("bad\xff\xfe.bin"),
                                            "\u200fمرحبا\u200e.mp3",
                                            std::string(251, 'n') + ".txt",
                                            "100% done"};
    for (const auto& n : names) makeFile(documents + "/" + n, 3);
    fs::create_symlink(documents + "/nowhere", documents + "/dangling");
    open();
    ASSERT_EQ(root->tblViewFiles->numberOfRowsInSection(0), static_cast<int>(names.size()) + 1);
    for (const auto& n : names) {
        auto* cell = cellOf(*root, n);
        ASSERT_TRUE(cell) << n;
        if (QString::fromStdString(n).toStdString() == n) {
            EXPECT_EQ(cell->lblTitle->text(), n);
        }
    }
    ASSERT_TRUE(cellOf(*root, "dangling"));
    // The folder goes while it is shown: the next appearance lists nothing and says so.
    fs::remove_all(documents);
    root->viewDidAppear(false);
    EXPECT_TRUE(root->tblViewFiles->isEmptyListVisible());
    fs::create_directories(documents);
}
