#pragma once

#include "console/network/NetBT.h"
#include "console/network/RemoteHost.h"

#include <memory>

namespace horalis {

// Answers the NetBIOS question of the remote PC information with our own
// NetBIOS queries (TNetBT) and passes every other question on to `inner`.
class TNetBTRemoteHost final : public IRemoteHost {
public:
    explicit TNetBTRemoteHost(std::shared_ptr<const IRemoteHost> inner, TNetBTOptions options = {});

    bool GetRemoteServerInfo(const std::string& name, TServerInfo& info,
                             const TAbortQuery& aborted) const override;
    void QueryNetBIOS(const std::string& name, std::string& ipAddress,
                      std::string& macAddress) const override;
    std::vector<TShareInfo> EnumShares(const std::string& server, int level,
                                       std::string& error) const override;
    int GetServiceStatus(const std::string& machineName, const std::string& serviceName,
                         const TAbortQuery& aborted) const override;
    bool InstallAgentService(TRemotePCInfo& info) const override;
    bool UninstallAgentService(TRemotePCInfo& info) const override;

    const std::shared_ptr<const IRemoteHost>& Inner() const { return m_inner; }

private:
    std::shared_ptr<const IRemoteHost> m_inner;
    TNetBTOptions m_options;
};

} // namespace horalis
