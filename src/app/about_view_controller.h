#pragma once
// The About screen: the product's name and version.

#include "platform/ui/view_controller.h"

class AboutViewController : public platform::ui::ViewController {
public:
    void viewDidLoad() override;
};

// The scene's layout: the name and the version, centred.
void layOutAboutScene(platform::ui::ViewController& controller);

// The product's name and version texts.
const char* productName();
const char* productVersion();
