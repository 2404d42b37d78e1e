/*
 * Builds the About screen: a controller that sets its title when its view loads, and a free
 * function that lays out the product's name over its version in one centred column and installs
 * that column as the given controller's view.
 */
#include "app/about_view_controller.h"

#include <QVBoxLayout>

#include "platform/ui/label.h"
#include "platform/ui/look.h"

#ifndef PELLAMO_VERSION
#define PELLAMO_VERSION "0.0.0"
#endif

const char* productName() { return "Pellamo"; }
const char* productVersion() { return PELLAMO_VERSION; }

void AboutViewController::viewDidLoad() {
    platform::ui::ViewController::viewDidLoad();
    setTitle("حول");
}

void layOutAboutScene(platform::ui::ViewController& controller) {
    auto* view = new QWidget();
    view->setObjectName("about");
    auto* column = new QVBoxLayout(view);
    // The stretch factors 1 here and 2 below split the free height one third above and two thirds
    // below, so the pair sits above the middle.
    column->addStretch(1);
    auto* name = new platform::ui::Label(productName(), view);
    name->setObjectName("productName");
    name->setFont(platform::ui::look::boldSystemFont(28));
    name->setAlignment(Qt::AlignCenter);
    // Directional isolate marks around the version let its digits and dots keep their own order
    // inside right-to-left text.
    auto* version = new platform::ui::Label(std::string("\u2068") + productVersion() + "\u2069", view);
    version->setObjectName("productVersion");
    version->setAlignment(Qt::AlignCenter);
    version->setTextColour(platform::ui::look::secondaryLabel());
    column->addWidget(name);
    column->addWidget(version);
    column->addStretch(2);
    controller.setView(view);
}
