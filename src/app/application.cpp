#include "app/application.h"

namespace app {

Application& Application::sharedApplication() {
    static Application application;
    return application;
}

void Application::setApplicationIconBadgeNumber(std::int64_t number) {
    badge_ = number;
    if (badgeDisplay_) badgeDisplay_(number);
}

}  // namespace app
