// The file browser's extras: the Wi-Fi transfer button's address alert (WifiTransfer starts and
// stops the server), the free-space text of the root level, the interstitial, and the observer
// through which a finished download joins the root list at once.
#include <any>

#include "browser/kt_downloaded_view_controller.h"
#include "browser/wifi_transfer.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/core/path.h"
#include "platform/store/app_config.h"
#include "platform/ui/alert.h"
#include "platform/ui/bar_button_item.h"

namespace browser {

void KTDownloadedViewController::wifiBarButtonTapped(platform::ui::BarButtonItem&) {
    const auto where = WifiTransfer::start();
    auto alert = platform::ui::AlertController::alertControllerWithTitle(
        WifiTransfer::kAlertTitle, WifiTransfer::alertMessage(where), platform::ui::AlertControllerStyle::alert);
    alert->addAction(platform::ui::AlertAction::actionWithTitle(
        WifiTransfer::kDoneTitle, platform::ui::AlertActionStyle::defaultStyle,
        [](platform::ui::AlertAction&) { WifiTransfer::stop(); }));
    presentViewController(alert, true);
}

void KTDownloadedViewController::refreshAvailableSpaceLabel() {
    if (!isRootLevel() || !avialableSpaceLabel) return;
    avialableSpaceLabel->setText(Utility::freeDiskspace() + " المساحة المتوفرة");
}

void KTDownloadedViewController::LoadInterstitial() {
    interstitial = platform::ads::Interstitial::create(platform::AppConfig::shared().value("adUnitID"));
    if (auto self = weak_from_this().lock())
        interstitial->setDelegate(std::shared_ptr<platform::ads::InterstitialDelegate>(self, this));
    interstitial->loadRequest(platform::ads::AdRequest::withConfiguredTestDevices());
}

void KTDownloadedViewController::interstitialLoaded(platform::ads::Interstitial& ad) {
    ad.presentFromRootViewController(*this);
    Utility::saveShouldShowAd(false);
}

void KTDownloadedViewController::downloadFinishedNotification(const platform::Notification& notification) {
    std::string path;
    if (const auto* text = std::any_cast<std::string>(&notification.object))
        path = *text;
    else
        return;
    // Before the first listing there is no list to add to; that listing will show the file.
    if (!listed_) return;
    auto record = std::make_shared<KTFileModel>(platform::path::deletingLastPathComponent(path),
                                                platform::path::lastPathComponent(path));
    filesArray.push_back(record);
    sortArrayForObject(record);
    refreshAvailableSpaceLabel();
}

}  // namespace browser
