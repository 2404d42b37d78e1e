#pragma once
// The base of the browser's small screens: the platform's view controller, nothing more.

#include "platform/ui/view_controller.h"

namespace browser {

class KTBaseViewController : public platform::ui::ViewController {};

}  // namespace browser
