/*
 * Delivers a link to the downloads list only when the given root screen is that list, and its
 * result tells whether the link was delivered.
 */
#include "app/downloads_list_hand_off.h"

#include "downloads/screens/kt_download_manager_view_controller.h"

namespace app {

bool handLinkToDownloadsList(platform::ui::ViewController& root, const std::string& link) {
    auto* list = dynamic_cast<KTDownloadManagerViewController*>(&root);
    if (!list) return false;
    list->addDownloadTaskToDestinationWithUrlString(link);
    return true;
}

}  // namespace app
