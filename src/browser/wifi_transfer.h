#pragma once
// The file browser's Wi-Fi transfer: starts the shared transfer server and tells where a browser on
// another machine reaches it, and stops it again. The browser shows the address in an alert whose
// button stops the server, so the server runs exactly while the alert is on screen.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/network_interfaces.h"

namespace browser {

class WifiTransfer {
public:
    static constexpr char kAlertTitle[] = "مشاركة الملفات عن طريق الوايفاي";
    static constexpr char kDoneTitle[] = "تم";

    // Where the server is reached: the Wi-Fi interface's IPv4 address ("error" without one) and the
    // listening port (0 when the server did not start).
    struct Address {
        std::string address;
        std::uint16_t port = 0;
    };

    // Starts the shared server (a failed start is logged by the server and not reported here) and
    // answers where it is reached.
    static Address start();
    // Stops the shared server.
    static void stop();

    // The alert's message for the address.
    static std::string alertMessage(const Address& where);
    // The IPv4 address of the Wi-Fi interface, or "error".
    static std::string getIPAddress();
    // The last IPv4 address of the named interface in the list, or "error".
    static std::string getIPAddress(const std::optional<std::vector<platform::system::InterfaceAddress>>& addresses,
                                    const std::string& interfaceName);
    // The configured interface ("wifiInterface"), or the one of the default route.
    static std::string wifiInterfaceName();
};

}  // namespace browser
