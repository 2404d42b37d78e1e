/*
 * Builds the "Main" storyboard by registering a factory for each scene: the initial tab bar, the
 * three navigation controllers it holds, the settings and About scenes, and the scenes registered
 * by the downloads, player and browser code. Factories run only when a scene is instantiated, so a
 * scene may name others that are registered after it. Instantiating the tab bar instantiates the
 * three navigation scenes in turn, and each of those instantiates its root scene. The factories
 * hold only a weak reference to the storyboard and lock it each time they run.
 */
#include "app/main_storyboard.h"

#include "app/about_view_controller.h"
#include "app/app_delegate.h"
#include "app/application.h"
#include "app/settings_table_view_controller.h"
#include "app/tabbar_controller.h"
#include "browser/kt_downloaded_view_controller.h"
#include "downloads/screens/add_download_view_controller.h"
#include "downloads/screens/downloads_scenes.h"
#include "player/orvo_player_view_controller.h"
#include "platform/ui/image.h"
#include "platform/ui/look.h"
#include "platform/ui/navigation_controller.h"

namespace app {
namespace {

using platform::ui::Image;
using platform::ui::NavigationController;
using platform::ui::Storyboard;
using platform::ui::ViewControllerPtr;

// A navigation controller rooted at a scene of the storyboard, shown in the tab bar with a
// title and an icon.
Storyboard::Factory navigationTo(std::weak_ptr<Storyboard> weak, std::string rootScene, std::string tabTitle,
                                 std::string iconName) {
    // The strong reference from lock lasts only while this one scene is built.
    return [=]() -> ViewControllerPtr {
        auto storyboard = weak.lock();
        auto nav =
            std::make_shared<NavigationController>(storyboard->instantiateViewControllerWithIdentifier(rootScene));
        // Title and icon go on the navigation controller, not on its root, because the navigation
        // controller is the tab bar's child.
        nav->tabBarItem().title = tabTitle;
        nav->tabBarItem().image = Image::named(iconName);
        return nav;
    };
}

}  // namespace

std::shared_ptr<Storyboard> makeMainStoryboard() {
    auto storyboard = Storyboard::create("Main");
    std::weak_ptr<Storyboard> weak = storyboard;

    storyboard->registerScene(kTabbarScene, [weak]() -> ViewControllerPtr {
        auto storyboard = weak.lock();
        auto tabs = std::make_shared<TabbarController>();
        // The order here is the tab order: downloads first, then the files, then the settings.
        tabs->setViewControllers({
            storyboard->instantiateViewControllerWithIdentifier(kDownloadsNavigationScene),
            storyboard->instantiateViewControllerWithIdentifier(kFileBrowserNavigationScene),
            storyboard->instantiateViewControllerWithIdentifier(kSettingsNavigationScene),
        });
        return tabs;
    });
    storyboard->setInitialScene(kTabbarScene);

    // Each navigation scene wraps the root scene named in the call, so the tab bar's children are
    // these navigation controllers.
    storyboard->registerScene(kDownloadsNavigationScene,
                              navigationTo(weak, kDownloadsListScene, "التحميلات", "icon_download"));
    storyboard->registerScene(kFileBrowserNavigationScene,
                              navigationTo(weak, kFileBrowserScene, "الملفات", "icon_folder"));
    storyboard->registerScene(kSettingsNavigationScene, navigationTo(weak, kSettingsScene, "إعدادات", "icon_settings"));

    // The downloads list (the first tab's root) and its queue-mode popover. The list's manager
    // takes the completion handler that the application delegate kept for the background session.
    registerDownloadsScenes(*storyboard, [] {
        // The handler is read when the list scene is made, not when this scene is registered; if
        // the delegate is missing or is not an AppDelegate, an empty function is passed.
        auto delegate = std::dynamic_pointer_cast<AppDelegate>(Application::sharedApplication().delegate());
        return delegate ? delegate->backgroundSessionCompletionHandler : std::function<void()>{};
    });
    registerAddDownloadScenes(*storyboard);

    storyboard->registerScene(kSettingsScene, [] { return std::make_shared<SettingsTableViewController>(); });
    // The About scene also gets a layout function, passed as the third argument.
    storyboard->registerScene(
        kAboutScene, [] { return std::make_shared<AboutViewController>(); }, layOutAboutScene);
    // This identifier must match the one the settings controller performs when its About row is
    // tapped.
    storyboard->registerSegue("SettingsToAbout", kAboutScene, platform::ui::SegueKind::show);
    // The player scenes include the in-app player that the file browser instantiates by its scene
    // identifier.
    player::registerPlayerScenes(*storyboard);
    browser::registerBrowserScenes(*storyboard);
    return storyboard;
}

}  // namespace app
