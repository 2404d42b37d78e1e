// The file browser without a window: the edit-mode title, the sort popover's segments, the Wi-Fi
// transfer (the choice of its address, its start and its stop) and the video thumbnails.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "browser/kt_downloaded_view_controller.h"
#include "browser/wifi_transfer.h"
#include "browser/sorting_pop_over_view_controller.h"
#include "browser/thumbnail_loader.h"
#include "browser_fixture.h"
#include "foundation/constants.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/store/app_config.h"
#include "platform/store/user_defaults.h"
#include "platform/system/network_interfaces.h"
#include "platform/ui/image_cache.h"
#include "platform/ui/index_path.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/testing.h"

namespace fs = std::filesystem;
using browser::KTDownloadedViewController;
using browsertest::makeFile;

namespace {

class BrowserListing : public browsertest::DocumentsTest {};

}  // namespace

// In edit mode the title counts the selected rows.
TEST_F(BrowserListing, EditModeTitleCountsTheSelection) {
    for (const char* n : {"a", "b", "c", "d"}) makeFile(documents + "/" + n);
    auto board = platform::ui::Storyboard::create();
    browser::registerBrowserScenes(*board);
    auto vc = board->instantiate<KTDownloadedViewController>(KTDownloadedViewController::kSceneIdentifier);
    vc->setCurrentRootPath(documents);
    vc->loadViewIfNeeded();
    vc->reloadContentOfCurrentDirectory();
    auto& table = *vc->tblViewFiles;
    table.setEditing(true, false);
    vc->setSelfTitle();
    EXPECT_EQ(vc->title(), "قم بتأشير الملفات");
    for (int row : {0, 2, 3})
        table.selectRowAtIndexPath(platform::ui::IndexPath::forRow(row, 0), false, platform::ui::ScrollPosition::none);
    vc->setSelfTitle();
    EXPECT_EQ(vc->title(), "3 ملف تم تأشيرة ");
    table.setEditing(false, false);
    vc->setSelfTitle();
    EXPECT_EQ(vc->title(), "الملفات");
}

TEST(SortPopover, ShowsTheSavedKeyAndSavesEveryChoice) {
    auto board = platform::ui::Storyboard::create();
    browser::registerBrowserScenes(*board);
    auto popover = board->instantiate<browser::SortingPopOverViewController>("SortingPopOverViewController");
    ASSERT_TRUE(popover);
    popover->loadViewIfNeeded();
    ASSERT_TRUE(popover->segControlSorting);
    auto& control = *popover->segControlSorting;
    EXPECT_EQ(control.numberOfSegments(), 3);

    const std::pair<std::optional<std::string>, int> shown[] = {{std::nullopt, 0}, {"fileName", 0}, {"fileSize", 1},
                                                                {"fileType", 2},   {"FileName", 2}, {"", 2}};
    for (const auto& [key, segment] : shown) {
        if (key)
            Utility::saveSortingOrder(*key);
        else
            platform::UserDefaults::standard().removeObjectForKey("kSavedSortingOrder");
        popover->viewWillAppear(false);
        EXPECT_EQ(control.selectedSegmentIndex(), segment) << key.value_or("(none)");
    }

    const std::pair<int, const char*> saved[] = {{0, "fileName"}, {1, "fileSize"}, {2, "fileType"}, {0, "fileName"}};
    for (const auto& [segment, key] : saved) {
        control.tapSegment(segment);
        EXPECT_EQ(Utility::getSavedSortingOrder(), key);
    }
}

// The Wi-Fi address: the last IPv4 entry of the interface wins; other interfaces, other families
// and entries without an address are passed over; nothing found (or no list) gives "error".
TEST(WifiAddress, TakesTheLastIPv4AddressOfTheInterface) {
    using platform::system::InterfaceAddress;
    using List = std::vector<InterfaceAddress>;
    const List twoAddresses = {{"wlan0", AF_INET, "10.0.0.5"}, {"eth0", AF_INET, "192.168.1.2"},
                               {"wlan0", AF_INET6, ""},        {"wlan0", 0, ""},
                               {"wlan0", AF_INET, "10.0.0.9"}, {"lo", AF_INET, "127.0.0.1"}};
    const List none = {{"eth0", AF_INET, "192.168.1.2"}, {"wlan0", AF_INET6, ""}, {"wlan0", 0, ""}};
    struct Case {
        std::optional<List> list;
        std::string interface, address;
    };
    const Case cases[] = {
        {twoAddresses, "wlan0", "10.0.0.9"}, {twoAddresses, "eth0", "192.168.1.2"}, {none, "wlan0", "error"},
        {List{}, "wlan0", "error"},          {std::nullopt, "wlan0", "error"},      {twoAddresses, "", "error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser::WifiTransfer::getIPAddress(c.list, c.interface), c.address) << c.interface;
}

TEST(WifiAddress, InterfaceOfTheDefaultRoute) {
    const char* header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {std::string(header) + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                               "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                               "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {std::string(header) + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", std::nullopt},
        {std::string(header) + "tun0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt},
        {"", std::nullopt},
        {std::string(header) + "garbage line\n", std::nullopt},
    };
    for (const auto& [table, iface] : cases) EXPECT_EQ(platform::system::defaultRouteInterface(table), iface);

    // On this machine: the interface of the real default route, if there is one, has the address
    // the browser shows.
    if (auto iface = platform::system::defaultRouteInterface()) {
        const std::string address = browser::WifiTransfer::getIPAddress(platform::system::interfaceAddresses(), *iface);
        EXPECT_NE(address, "error") << *iface;
    }
    // The shipped configuration leaves the choice to the default route.
    EXPECT_EQ(platform::AppConfig("/nonexistent/config.json").value("wifiInterface"), "");
}

namespace {
bool connects(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}
}  // namespace

// The Wi-Fi transfer without its alert: a start serves and answers where, with the message the
// alert shows; a stop ends it; a start after a stop serves again.
TEST(WifiTransfer, StartServesUntilStop) {
    using browser::WifiTransfer;
    browsertest::freshDocuments();
    EXPECT_EQ(
        WifiTransfer::alertMessage({"10.0.0.9", 8080}),
        "يرجى فتح متصفح الخاص يك و الدخول الى هذا الرابط  \nhttp://10.0.0.9:8080\n عندما تكمل النقل قم بالضغط على تم");
    EXPECT_EQ(WifiTransfer::alertMessage({"error", 0}),
              "يرجى فتح متصفح الخاص يك و الدخول الى هذا الرابط  \nhttp://error:0\n عندما تكمل النقل قم بالضغط على تم");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto where = WifiTransfer::start();
        EXPECT_EQ(where.address, WifiTransfer::getIPAddress());
        ASSERT_NE(where.port, 0);
        EXPECT_TRUE(connects(where.port));
        WifiTransfer::stop();
        EXPECT_FALSE(connects(where.port));
    }
}

// Thumbnails off the main thread: each one made is reported on the main queue once it is in the
// cache; a file that gives none is not reported; a new wish list replaces the old one; nothing is
// reported once the loader is gone.
TEST_F(BrowserListing, ThumbnailsAreMadeOffTheMainThreadForTheRowsWanted) {
    std::vector<std::string> videos;
    for (int i = 0; i < 10; ++i)
        videos.push_back(browsertest::makeVideo(documents + "/v" + std::to_string(i) + ".mp4"));
    const std::string broken = makeFile(documents + "/broken.mp4", 1000);

    std::vector<std::string> reported;
    bool offMain = false;
    {
        browser::ThumbnailLoader loader([&](const std::string& path) {
            offMain = offMain || !platform::dispatch::isMainThread();
            EXPECT_TRUE(platform::ui::ImageCache::shared().contains(path));
            reported.push_back(path);
        });
        loader.request({videos[0], broken, videos[1]});
        ASSERT_TRUE(
            platform::ui::testkit::runMainQueueUntil([&] { return reported.size() == 2; }, std::chrono::seconds(30)));
        EXPECT_EQ(reported, (std::vector<std::string>{videos[0], videos[1]}));

        reported.clear();
        loader.request({videos[0], broken});  // made already; failed already
        loader.request({videos[2], videos[3], videos[4], videos[5], videos[6], videos[7]});
        loader.request({videos[8]});
        ASSERT_TRUE(platform::ui::testkit::runMainQueueUntil(
            [&] { return std::find(reported.begin(), reported.end(), videos[8]) != reported.end(); },
            std::chrono::seconds(30)));
        platform::ui::testkit::runMainQueueFor(std::chrono::milliseconds(300));
        EXPECT_LT(reported.size(), 7u);  // the rows of the replaced list were not all waited for
        EXPECT_EQ(std::count(reported.begin(), reported.end(), broken), 0);

        reported.clear();
        loader.request({videos[9]});
    }
    platform::ui::testkit::runMainQueueFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(reported.empty() || reported == std::vector<std::string>{videos[9]});
    EXPECT_FALSE(offMain);
}
