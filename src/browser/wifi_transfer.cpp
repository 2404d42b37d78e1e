/*
 * Starts and stops the shared transfer server and finds the address that a browser on another
 * machine should open. That address is the IPv4 address of the configured interface, or else of
 * the default-route interface, paired with the server's listening port.
 */
#include "browser/wifi_transfer.h"

#include <sys/socket.h>

#include "platform/store/app_config.h"
#include "transfer/ios_http_server.h"

namespace browser {

namespace {
constexpr char kWifiInterfaceSetting[] = "wifiInterface";
constexpr char kNoAddress[] = "error";
}  // namespace

WifiTransfer::Address WifiTransfer::start() {
    auto& server = iOSHTTPServer::sharedInstance();
    server.startServer();
    return {getIPAddress(), server.httpServer().listeningPort()};
}

void WifiTransfer::stop() { iOSHTTPServer::sharedInstance().httpServer().stop(); }

std::string WifiTransfer::alertMessage(const Address& where) {
    return "يرجى فتح متصفح الخاص يك و الدخول الى هذا الرابط  \nhttp://" + where.address + ":" +
           std::to_string(where.port) + "\n عندما تكمل النقل قم بالضغط على تم";
}

std::string WifiTransfer::wifiInterfaceName() {
    std::string name = platform::AppConfig::shared().value(kWifiInterfaceSetting);
    // An empty setting falls back to the default route; with no route the name stays empty.
    if (name.empty()) name = platform::system::defaultRouteInterface().value_or("");
    return name;
}

std::string WifiTransfer::getIPAddress() {
    return getIPAddress(platform::system::interfaceAddresses(), wifiInterfaceName());
}

std::string WifiTransfer::getIPAddress(const std::optional<std::vector<platform::system::InterfaceAddress>>& addresses,
                                       const std::string& interfaceName) {
    std::string address = kNoAddress;
    if (!addresses) return address;
    for (const auto& entry : *addresses) {
        // Each match overwrites the last, so the final IPv4 entry of the interface wins; an empty
        // name matches nothing and leaves "error".
        if (entry.family == AF_INET && !interfaceName.empty() && entry.name == interfaceName) address = entry.address;
    }
    return address;
}

}  // namespace browser
