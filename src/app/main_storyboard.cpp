#include "app/main_storyboard.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/about_view_controller.h"
#include "app/settings_table_view_controller.h"
#include "app/tabbar_controller.h"
#include "browser/kt_downloaded_view_controller.h"
#include "player/orvo_player_view_controller.h"
#include "platform/ui/image.h"
#include "platform/ui/look.h"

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
    return [=]() -> ViewControllerPtr {
        auto storyboard = weak.lock();
        auto nav = std::make_shared<NavigationController>(storyboard->instantiateViewControllerWithIdentifier(rootScene));
        nav->tabBarItem().title = tabTitle;
        nav->tabBarItem().image = Image::named(iconName);
        return nav;
    };
}

void layOutPlaceholderScene(platform::ui::ViewController& controller) {
    auto* view = new QWidget();
    auto* column = new QVBoxLayout(view);
    auto* label = new QLabel(QString::fromStdString(controller.title()), view);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(platform::ui::look::systemFont(17));
    column->addWidget(label);
    controller.setView(view);
}

}  // namespace

std::shared_ptr<Storyboard> makeMainStoryboard() {
    auto storyboard = Storyboard::create("Main");
    std::weak_ptr<Storyboard> weak = storyboard;

    storyboard->registerScene(kTabbarScene, [weak]() -> ViewControllerPtr {
        auto storyboard = weak.lock();
        auto tabs = std::make_shared<TabbarController>();
        tabs->setViewControllers({
            storyboard->instantiateViewControllerWithIdentifier(kDownloadsNavigationScene),
            storyboard->instantiateViewControllerWithIdentifier(kFileBrowserNavigationScene),
            storyboard->instantiateViewControllerWithIdentifier(kSettingsNavigationScene),
        });
        return tabs;
    });
    storyboard->setInitialScene(kTabbarScene);

    storyboard->registerScene(kDownloadsNavigationScene, navigationTo(weak, kDownloadsListScene, "التحميلات", "icon_download"));
    storyboard->registerScene(kFileBrowserNavigationScene, navigationTo(weak, kFileBrowserScene, "الملفات", "icon_folder"));
    storyboard->registerScene(kSettingsNavigationScene, navigationTo(weak, kSettingsScene, "إعدادات", "icon_settings"));

    // The downloads list and the file browser take these places once they are part of the
    // application.
    storyboard->registerScene(
        kDownloadsListScene, [] { return std::make_shared<PlaceholderViewController>("التحميلات"); }, layOutPlaceholderScene);

    storyboard->registerScene(kSettingsScene, [] { return std::make_shared<SettingsTableViewController>(); });
    storyboard->registerScene(kAboutScene, [] { return std::make_shared<AboutViewController>(); }, layOutAboutScene);
    storyboard->registerSegue("SettingsToAbout", kAboutScene, platform::ui::SegueKind::show);
    player::registerPlayerScenes(*storyboard);
    browser::registerBrowserScenes(*storyboard);
    return storyboard;
}

}  // namespace app
