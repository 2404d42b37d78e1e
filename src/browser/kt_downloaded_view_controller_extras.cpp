// The file browser's extras: the Wi-Fi transfer button and its address alert, the free-space text
// of the root level, the interstitial, and the observer through which a finished download joins
// the root list at once.
#include <sys/socket.h>

#include <any>
#include <cstdio>

#include "browser/kt_downloaded_view_controller.h"
#include "foundation/kt_utility.h"
#include "foundation/utility.h"
#include "platform/core/path.h"
#include "platform/store/app_config.h"
#include "platform/ui/alert.h"
#include "platform/ui/bar_button_item.h"
#include "transfer/ios_http_server.h"

namespace browser {

namespace {
constexpr char kWifiInterfaceSetting[] = "wifiInterface";
constexpr char kNoAddress[] = "error";
}  // namespace

std::string KTDownloadedViewController::wifiAlertMessage(const std::string& address, std::uint16_t port) {
    return "يرجى فتح متصفح الخاص يك و الدخول الى هذا الرابط  \nhttp://" + address + ":" + std::to_string(port) +
           "\n عندما تكمل النقل قم بالضغط على تم";
}

void KTDownloadedViewController::wifiBarButtonTapped(platform::ui::BarButtonItem&) {
    auto& server = iOSHTTPServer::sharedInstance();
    server.startServer();
    const std::string message = wifiAlertMessage(getIPAddress(), server.httpServer().listeningPort());
    auto alert = platform::ui::AlertController::alertControllerWithTitle(
        "مشاركة الملفات عن طريق الوايفاي", message, platform::ui::AlertControllerStyle::alert);
    alert->addAction(platform::ui::AlertAction::actionWithTitle(
        "تم", platform::ui::AlertActionStyle::defaultStyle,
        [](platform::ui::AlertAction&) { iOSHTTPServer::sharedInstance().httpServer().stop(); }));
    presentViewController(alert, true);
}

std::string KTDownloadedViewController::wifiInterfaceName() {
    std::string name = platform::AppConfig::shared().value(kWifiInterfaceSetting);
    if (name.empty()) name = platform::system::defaultRouteInterface().value_or("");
    return name;
}

std::string KTDownloadedViewController::getIPAddress() {
    return getIPAddress(platform::system::interfaceAddresses(), wifiInterfaceName());
}

std::string KTDownloadedViewController::getIPAddress(
    const std::optional<std::vector<platform::system::InterfaceAddress>>& addresses, const std::string& interfaceName) {
    std::string address = kNoAddress;
    if (!addresses) return address;
    for (const auto& entry : *addresses) {
        if (entry.family == AF_INET && !interfaceName.empty() && entry.name == interfaceName) address = entry.address;
    }
    return address;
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
