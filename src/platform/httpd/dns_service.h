// DNS-SD advertisement of one service through the Avahi daemon.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::httpd {

class DnsServicePublisher {
public:
    DnsServicePublisher();
    ~DnsServicePublisher();
    DnsServicePublisher(const DnsServicePublisher&) = delete;
    DnsServicePublisher& operator=(const DnsServicePublisher&) = delete;

    // Registers the service; an empty name advertises the machine's host name.
    // Returns the reason when no daemon can be reached. Registration itself
    // completes in the background (a name conflict picks an alternative name).
    std::optional<std::string> publish(const std::string& type, const std::string& domain, const std::string& name,
                                       std::uint16_t port);
    void withdraw();
    std::string publishedName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::httpd
