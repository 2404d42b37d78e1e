// The downloads list with the real download manager and background session, against the tests'
// HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <set>

#include "downloads/screens/list_test_support.h"
#include "foundation/kt_utility.h"
#include "platform/store/notification_center.h"
#include "platform/ui/index_path.h"
#include "support/http_server.h"

namespace {

using platform::ui::IndexPath;
using platform::ui::testkit::runMainQueueUntil;

TEST(DownloadsListLive, TwoDownloadsFinishByteExactAndAreAnnounced) {
    testsupport::HttpServer server;
    screenstest::ListWindow ui;
    std::vector<std::string> paths;
    // Collects the path carried by each completion notification; the lambda captures paths by
    // reference, and the token is removed at the end of the test.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        KTUtility::DownloadCompletedNotif(),
        [&](const platform::Notification& n) { paths.push_back(std::any_cast<std::string>(n.object)); });

    auto manager = ui.list->downloadManager();
    // The placeholder must show before the first add, because any record in the list hides it.
    ASSERT_TRUE(ui.table().isEmptyListVisible());
    manager->addDownloadTask("one.bin", server.url("/file/one.bin?size=300000&seed=1"));
    manager->addDownloadTask("two.bin", server.url("/file/two.bin?size=2500000&seed=2"));
    // A 404 link never produces a finished file, so only two completion notifications are expected
    // from the three rows.
    manager->addDownloadTask("gone.pdf", server.url("/status/404"));
    EXPECT_EQ(ui.table().numberOfRowsInSection(0), 3);
    EXPECT_FALSE(ui.table().isEmptyListVisible());

    // Both transfers run over real sockets, so the main queue is pumped for up to 60 seconds; the
    // two finishes can arrive in either order, which is why the paths are compared as sets.
    ASSERT_TRUE(runMainQueueUntil([&] { return paths.size() == 2; }, std::chrono::seconds(60)));
    const std::string documents = KTUtility::baseFilePath();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
              (std::set<std::string>{documents + "/one.bin", documents + "/two.bin"}));
    // The server builds each body from the seed and size in the query, so patternSha256 with the
    // same pair gives the digest of a byte-exact copy.
    EXPECT_EQ(testsupport::sha256OfFile(documents + "/one.bin"), testsupport::patternSha256(1, 300000));
    EXPECT_EQ(testsupport::sha256OfFile(documents + "/two.bin"), testsupport::patternSha256(2, 2500000));

    // The broken link stays as the only row, marked as such.
    ASSERT_TRUE(runMainQueueUntil([&] { return manager->downloadingArray().size() == 1; }));
    ASSERT_TRUE(runMainQueueUntil([&] { return manager->downloadingArray()[0]->status == TaskStatus::linkExpired; }));
    EXPECT_EQ(ui.table().numberOfRowsInSection(0), 1);
    // Once both finished records have left the list, row 0 holds the broken link.
    auto* cell = dynamic_cast<KTDownloadingCell*>(ui.table().cellForRowAtIndexPath(IndexPath::forRow(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lblTitle->text(), "gone.pdf : اسم الملف");
    EXPECT_NE(cell->lblDetails->text().find("الحالة: توقف عن العمل"), std::string::npos);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
