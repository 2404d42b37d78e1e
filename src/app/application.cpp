/*
 * Gives the process one Application, made on first use, and passes its badge number to the
 * platform layer on each read and write without keeping a copy.
 */
#include "app/application.h"

#include "platform/system/application.h"

namespace app {

Application& Application::sharedApplication() {
    static Application application;
    return application;
}

std::int64_t Application::applicationIconBadgeNumber() const { return platform::system::applicationIconBadgeNumber(); }

void Application::setApplicationIconBadgeNumber(std::int64_t number) {
    platform::system::setApplicationIconBadgeNumber(number);
}

}  // namespace app
