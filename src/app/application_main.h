#pragma once
// The program's run: one instance per home folder, the launch in its order, the event loop.

#include <functional>
#include <memory>
#include <string>

#include "app/application.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/window.h"

namespace app {

// What a launch asks of the world around it; the defaults are the real ones.
struct LaunchEnvironment {
    std::function<bool(const std::string& identifier)> hasPendingEventsForBackgroundSession;
    std::function<std::shared_ptr<platform::ui::Storyboard>()> makeStoryboard;
    static LaunchEnvironment standard();
};

// A launched application: its window and what keeps its run-state callbacks connected.
struct LaunchedApplication {
    std::unique_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::Storyboard> storyboard;
    std::shared_ptr<void> stateObservation;
};

// The launch, without the event loop, in this order: the delegate is installed; waiting events of
// the downloads' background session are handed to it; the main storyboard makes the window's
// root; the delegate finishes launching; the window is shown; the delegate hears that the
// application is active; a URL given at launch is handed to it. From then on the run state's
// changes reach the delegate.
LaunchedApplication launch(Application& application, std::shared_ptr<ApplicationDelegate> delegate,
                           const LaunchOptions& options,
                           const LaunchEnvironment& environment = LaunchEnvironment::standard());

// Hands a URL to the delegate, as another program hands it over.
void openURL(Application& application, const std::string& url);

// The program: `pellamo [url]`. Hands the URL to the running instance when there is one, and
// ends with a non-zero status when that instance does not take it (never starting a second one);
// otherwise claims the home folder, needs a display, launches and runs until the window closes.
int ApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<ApplicationDelegate>()>& makeDelegate);

}  // namespace app
