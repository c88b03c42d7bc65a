#pragma once

#include "platform/NetworkIdentity.h"

namespace horalis::platform {

// The DNS name Windows keeps for the PC, Winsock's resolver, the adapters'
// own addresses.
class WindowsNetworkIdentity final : public INetworkIdentity {
public:
    std::string GetComputerFQDN() const override;
    std::string ResolveHostToIP(const std::string& hostName) const override;
    std::string LocalIPv4Address() const override;
    // The domain controller that serves the time, when the PC is in a domain.
    std::vector<std::string> DomainTimeServers() const override;
};

} // namespace horalis::platform
