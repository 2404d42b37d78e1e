#include "app/downloads_list_hand_off.h"

namespace app {

bool handLinkToDownloadsList(platform::ui::ViewController& /*root*/, const std::string& /*link*/) {
    // The downloads list, once it is part of the application, is recognised here by its class
    // and sent addDownloadTaskToDestinationWithUrlString with the link.
    return false;
}

}  // namespace app
