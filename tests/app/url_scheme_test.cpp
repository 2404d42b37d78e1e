// The URL-scheme entry of the application delegate, with the window's tab bar built by the main
// storyboard.
#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "downloads/screens/kt_download_manager_view_controller.h"
#include "app_test_support.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"

namespace {

struct Case {
    std::string url;
    std::optional<std::string> link;  // what reaches the downloads list; nothing: dropped
};

class URLSchemeEntry : public ::testing::Test {
protected:
    void SetUp() override {
        storyboard = apptest::storyboardWithFakeList();
        window = std::make_unique<platform::ui::Window>();
        window->setRootViewController(storyboard->instantiateInitialViewController());
        delegate->window = window.get();
        delegate->downloadsListHandOff = apptest::handToFakeList;
    }
    apptest::FakeDownloadsList& list() {
        return dynamic_cast<apptest::FakeDownloadsList&>(*apptest::firstTabRoot(*window));
    }

    std::shared_ptr<platform::ui::Storyboard> storyboard;
    std::unique_ptr<platform::ui::Window> window;
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
    app::Application& application = app::Application::sharedApplication();
};

TEST_F(URLSchemeEntry, HandsTheLinkAfterThePrefixesOrDropsIt) {
    const Case cases[] = {
        {"kestrova0://TQ/http://example.com/file.mp4", "http://example.com/file.mp4"},
        {"kestrova0://TW/https://example.com/a.zip?x=1&y=2", "https://example.com/a.zip?x=1&y=2"},
        // Every occurrence of either prefix goes, wherever it stands.
        {"kestrova0://TW/kestrova0://TQ/abc", "abc"},
        {"kestrova0://TQ/http://a.example/kestrova0://TW/b", "http://a.example/b"},
        // No slash after the host: neither prefix occurs, the whole text is the link.
        {"kestrova0://TQ", "kestrova0://TQ"},
        // No decoding, no trimming.
        {"kestrova0://TQ/http://example.com/a%20b.mp4", "http://example.com/a%20b.mp4"},
        {"kestrova0://TQ/", ""},
        // Host and scheme compare exactly.
        {"kestrova0://tq/http://example.com/x", std::nullopt},
        {"kestrova0://Tq/http://example.com/x", std::nullopt},
        {"KESTROVA0://TQ/http://example.com/x", std::nullopt},
        {"kestrova0://TX/http://example.com/x", std::nullopt},
        {"kestrova1://TQ/http://example.com/x", std::nullopt},
        {"http://TQ/abc", std::nullopt},
        // A host only where "//" and a non-empty authority follow the scheme.
        {"kestrova0:/TQ/x", std::nullopt},
        {"kestrova0:///TQ/x", std::nullopt},
        {"kestrova0:TQ/x", std::nullopt},
        // A text that is no URL is not handed over.
        {"not a url", std::nullopt},
        {"kestrova0://T Q/http://example.com/a.mp4", std::nullopt},
        // Only the scheme and the host must make a URL: the link after them goes as it is, a space
        // or letters outside ASCII included, for the downloads list to repair.
        {"kestrova0://TQ/http://example.com/a b.mp4", "http://example.com/a b.mp4"},
        {"kestrova0://TW/http://example.com/files/تقرير_سنوي.pdf", "http://example.com/files/تقرير_سنوي.pdf"},
        {"kestrova0://TQ?x=1", "kestrova0://TQ?x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        list().links.clear();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(delegate->openURL(application, c.url, "", {}));
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.link) {
            EXPECT_EQ(list().links, std::vector<std::string>{*c.link});
            EXPECT_NE(log.find("receivedURL: " + *c.link + "\n"), std::string::npos) << log;
        } else {
            EXPECT_TRUE(list().links.empty());
            EXPECT_EQ(log.find("receivedURL"), std::string::npos) << log;
        }
    }
}

TEST_F(URLSchemeEntry, TheApplicationsOwnListTakesTheLink) {
    // The application's own storyboard: the downloads tab's root is the downloads list.
    storyboard = app::makeMainStoryboard();
    window->setRootViewController(storyboard->instantiateInitialViewController());
    delegate->downloadsListHandOff = app::handLinkToDownloadsList;
    auto root = apptest::firstTabRoot(*window);
    ASSERT_TRUE(std::dynamic_pointer_cast<KTDownloadManagerViewController>(root));
    EXPECT_TRUE(app::handLinkToDownloadsList(*root, "http://example.com/a.mp4"));
    platform::ui::ViewController other;
    EXPECT_FALSE(app::handLinkToDownloadsList(other, "http://example.com/a.mp4"));

    testing::internal::CaptureStderr();
    EXPECT_TRUE(delegate->openURL(application, "kestrova0://TQ/http://example.com/a.mp4", "", {}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("receivedURL: http://example.com/a.mp4"), std::string::npos);

    // A list that is not the first tab's root is not reached either.
    delegate->downloadsListHandOff = apptest::handToFakeList;
    auto tabs = window->rootViewController();
    auto elsewhere = std::make_shared<apptest::FakeDownloadsList>();
    std::dynamic_pointer_cast<platform::ui::NavigationController>(tabs->childViewControllers().at(1))
        ->pushViewController(elsewhere, false);
    EXPECT_TRUE(delegate->openURL(application, "kestrova0://TQ/http://example.com/a.mp4", "", {}));
    EXPECT_TRUE(elsewhere->links.empty());
}

TEST_F(URLSchemeEntry, WithoutWindowNothingIsHandedOver) {
    delegate->window = nullptr;
    EXPECT_TRUE(delegate->openURL(application, "kestrova0://TQ/http://example.com/a.mp4", "", {}));
    EXPECT_TRUE(list().links.empty());
}

}  // namespace
