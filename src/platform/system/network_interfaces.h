#pragma once
// The machine's network interfaces: the list of interface addresses, in the order the kernel
// gives them, and the interface that carries the default IPv4 route.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

// One entry of the interface address list. An interface appears once per address it has, and
// once more without an address.
struct InterfaceAddress {
    std::string name;
    // The address family (AF_INET, AF_INET6, ...); 0 for an entry without an address.
    int family = 0;
    // The address as text: dotted-decimal for IPv4; empty for other families.
    std::string address;
};

// The interface address list (getifaddrs); nothing when it cannot be read.
std::optional<std::vector<InterfaceAddress>> interfaceAddresses();

// The interface of the default IPv4 route with the lowest metric, from the kernel's routing
// table (/proc/net/route); nothing when there is no default route.
std::optional<std::string> defaultRouteInterface();
// The same, from the text of such a table.
std::optional<std::string> defaultRouteInterface(std::string_view routeTable);

}  // namespace platform::system
