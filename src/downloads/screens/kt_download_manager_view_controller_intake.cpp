// Links in: the add-link sheet, links handed over by other programs, the watch path and the
// central add path.
#include "downloads/screens/kt_download_manager_view_controller.h"

void KTDownloadManagerViewController::addBarButtonTappedWithSender(platform::ui::BarButtonItem* /*sender*/) {
  presentAddDownload();
}

void KTDownloadManagerViewController::presentAddDownload() {}

void KTDownloadManagerViewController::addDownloadViewControllerDidEnterLink(AddDownloadViewController& /*controller*/,
                                                                            const std::string& link) {
  addDownload(link);
}

void KTDownloadManagerViewController::addDownloadTaskToDestinationWithUrlString(const std::string& /*urlString*/) {}

void KTDownloadManagerViewController::watch(const std::string& /*link*/) {}

void KTDownloadManagerViewController::download(const std::string& link) { addDownload(link); }

void KTDownloadManagerViewController::addDownload(const std::string& /*link*/) {}
