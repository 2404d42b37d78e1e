/*
 * Reads interface addresses from getifaddrs into plain structs, and finds the default-route
 * interface by parsing the kernel's route table text. The parser is separate from the file read,
 * so any table text can be fed to it.
 */
#include "platform/system/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <fstream>
#include <limits>
#include <sstream>

namespace platform::system {

std::optional<std::vector<InterfaceAddress>> interfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> result;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        InterfaceAddress item;
        item.name = entry->ifa_name ? entry->ifa_name : "";
        if (entry->ifa_addr) {
            item.family = entry->ifa_addr->sa_family;
            if (item.family == AF_INET) {
                char text[INET_ADDRSTRLEN] = {};
                const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
                // Only IPv4 gets text; if inet_ntop fails, the address stays empty.
                if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) item.address = text;
            }
        }
        result.push_back(std::move(item));
    }
    freeifaddrs(list);
    return result;
}

std::optional<std::string> defaultRouteInterface(std::string_view routeTable) {
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line);  // the column titles
    std::optional<std::string> best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
        // Rows with fewer than eight columns are skipped.
        if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask)) continue;
        constexpr unsigned long kRouteUp = 0x1;
        try {
            // A default route has destination and mask both 0 and the up bit in its hex flags. For
            // example, destination 00000000, mask 00000000, flags 0003 and metric 100 qualifies.
            // Text that stoul cannot parse throws and drops the row.
            if (std::stoul(destination, nullptr, 16) != 0 || std::stoul(mask, nullptr, 16) != 0) continue;
            if (!(std::stoul(flags, nullptr, 16) & kRouteUp)) continue;
            const unsigned long m = std::stoul(metric);
            // Strict less-than keeps the earlier row when two metrics tie.
            if (!best || m < bestMetric) {
                best = iface;
                bestMetric = m;
            }
        } catch (const std::exception&) {
            continue;
        }
    }
    return best;
}

std::optional<std::string> defaultRouteInterface() {
    std::ifstream file("/proc/net/route");
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return defaultRouteInterface(text.str());
}

}  // namespace platform::system
