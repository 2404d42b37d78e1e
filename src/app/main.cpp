/*
 * Starts the application with a factory that makes its AppDelegate.
 */
#include "app/app_delegate.h"
#include "app/application_main.h"

int main(int argc, char** argv) {
    return app::ApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); });
}
