#pragma once

#include "platform/NetworkIdentity.h"

namespace horalis::platform {

class LinuxNetworkIdentity final : public INetworkIdentity {
public:
    std::string GetComputerFQDN() const override;
    std::string ResolveHostToIP(const std::string& hostName) const override;
    std::string LocalIPv4Address() const override;
    // The SRV records "_ntp._udp.<domain>" of the Kerberos realm or sssd's
    // domain (DirectoryRealm.h).
    std::vector<std::string> DomainTimeServers() const override;
};

} // namespace horalis::platform
