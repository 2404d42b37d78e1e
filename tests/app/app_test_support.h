#pragma once
// Helpers shared by the application's tests: a stand-in for the downloads list and a main
// storyboard whose first tab is rooted at it.

#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/main_storyboard.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace apptest {

// Takes handed-over links the way the downloads list does.
class FakeDownloadsList : public platform::ui::ViewController {
public:
    void addDownloadTaskToDestinationWithUrlString(const std::string& link) { links.push_back(link); }
    std::vector<std::string> links;
};

inline bool handToFakeList(platform::ui::ViewController& root, const std::string& link) {
    auto* list = dynamic_cast<FakeDownloadsList*>(&root);
    if (!list) return false;
    list->addDownloadTaskToDestinationWithUrlString(link);
    return true;
}

// The main storyboard with the stand-in list as the downloads tab's root.
inline std::shared_ptr<platform::ui::Storyboard> storyboardWithFakeList() {
    auto storyboard = app::makeMainStoryboard();
    storyboard->registerScene(app::kDownloadsListScene, [] { return std::make_shared<FakeDownloadsList>(); });
    return storyboard;
}

// The root of the first tab's navigation controller.
inline platform::ui::ViewControllerPtr firstTabRoot(platform::ui::Window& window) {
    auto nav = std::dynamic_pointer_cast<platform::ui::NavigationController>(
        window.rootViewController()->childViewControllers().front());
    return nav->viewControllers().front();
}

}  // namespace apptest
