#pragma once
// The downloads list in a window for the tests: inside its navigation controller, in a tab bar
// with a second tab to switch to, made from a storyboard that holds the downloads scenes. The
// list counts the rows it is asked for, so that a test can tell a reload.
#include <memory>

#include "downloads/screens/downloads_scenes.h"
#include "downloads/screens/kt_downloading_cell.h"
#include "downloads/screens/kt_download_manager_view_controller.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/table_view.h"
#include "platform/ui/testing.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"
#include "platform/ui/index_path.h"
#include "platform/ui/table_view_cell.h"

namespace screenstest {

// A row cell that counts its configurations, process-wide.
class CountingCell : public KTDownloadingCell {
public:
    using KTDownloadingCell::KTDownloadingCell;
    void configure(const KTDownloadModel& model) override {
        ++configurations;
        KTDownloadingCell::configure(model);
    }
    static inline int configurations = 0;
};

// The list's layout with the counting cell as its row prototype.
inline void layOutCountingList(platform::ui::ViewController& list) {
    layOutDownloadsListScene(list);
    static_cast<KTDownloadManagerViewController&>(list).tableView()->registerCell(
        KTDownloadManagerViewController::kCellIdentifier, [] {
            auto* cell = new CountingCell(KTDownloadManagerViewController::kCellIdentifier);
            layOutDownloadingCell(*cell);
            return cell;
        });
}

class CountingList : public KTDownloadManagerViewController {
public:
    platform::ui::TableViewCell* cellForRowAtIndexPath(platform::ui::TableView& tableView,
                                                       const platform::ui::IndexPath& indexPath) override {
        ++cellRequests;
        return KTDownloadManagerViewController::cellForRowAtIndexPath(tableView, indexPath);
    }
    int cellRequests = 0;
};

struct ListWindow {
    std::shared_ptr<platform::ui::Storyboard> storyboard;
    std::shared_ptr<CountingList> list;
    std::shared_ptr<platform::ui::NavigationController> nav;
    std::shared_ptr<platform::ui::TabBarController> tabs;
    std::unique_ptr<platform::ui::Window> window;

    ListWindow() {
        platform::ui::setAnimationsEnabled(false);
        storyboard = platform::ui::Storyboard::create("Main");
        registerDownloadsScenes(*storyboard);
        storyboard->registerScene(
            KTDownloadManagerViewController::kSceneIdentifier, [] { return std::make_shared<CountingList>(); },
            layOutCountingList);
        list = storyboard->instantiate<CountingList>(KTDownloadManagerViewController::kSceneIdentifier);
        nav = std::make_shared<platform::ui::NavigationController>(list);
        tabs = std::make_shared<platform::ui::TabBarController>();
        tabs->setViewControllers({nav, std::make_shared<platform::ui::ViewController>()});
        window = std::make_unique<platform::ui::Window>();
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        platform::ui::testkit::runMainQueueUntil(
            [this] { return list->appearanceState() == platform::ui::AppearanceState::appeared; });
    }
    ~ListWindow() {
        if (auto presented = list->presentedViewController()) list->dismissViewControllerAnimated(false);
        window.reset();
    }

    platform::ui::TableView& table() { return *list->tableView(); }
    std::shared_ptr<platform::ui::AlertController> presentedAlert() const {
        return std::dynamic_pointer_cast<platform::ui::AlertController>(list->presentedViewController());
    }
    // Leaves the tab and comes back, so that the list appears again.
    void reappear() {
        tabs->tapTab(1);
        tabs->tapTab(0);
    }
};

}  // namespace screenstest
