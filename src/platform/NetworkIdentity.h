#pragma once

#include "platform/Platform.h"

#include <string>
#include <vector>

namespace horalis::platform {

// Names and addresses of this PC and of others.
class INetworkIdentity {
public:
    virtual ~INetworkIdentity() = default;

    // The PC's fully qualified DNS name; its short name when the resolver
    // knows no better.
    virtual std::string GetComputerFQDN() const = 0;

    // First IPv4 address of the lower-cased name as dotted text; "" when the
    // name cannot be resolved.
    virtual std::string ResolveHostToIP(const std::string& hostName) const = 0;

    // This PC's current IPv4 address as dotted text: that of the first
    // interface that is up and not a loopback; "" when there is none.
    virtual std::string LocalIPv4Address() const = 0;

    // The time servers of the directory domain this PC belongs to, as
    // "host:port", the preferred first; empty when the PC is in no domain or
    // the domain names none. May wait on the network for a second or two.
    virtual std::vector<std::string> DomainTimeServers() const = 0;
};

inline const INetworkIdentity& NetworkIdentity() {
    return Platform().NetworkIdentity();
}

} // namespace horalis::platform

namespace horalis {

inline std::string GetComputerFQDN() {
    return platform::NetworkIdentity().GetComputerFQDN();
}
inline std::string ResolveHostToIP(const std::string& hostName) {
    return platform::NetworkIdentity().ResolveHostToIP(hostName);
}

} // namespace horalis
