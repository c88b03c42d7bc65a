/*
 * Implements IRemoteHost by answering QueryNetBIOS itself with TNetBT and passing every other
 * method on unchanged to the wrapped host.
 */
#include "console/network/NetBTRemoteHost.h"

namespace horalis {

// A null `inner` is replaced by RemoteHostNotAvailable(), so the forwarding methods have a host to
// call even when none was given.
TNetBTRemoteHost::TNetBTRemoteHost(std::shared_ptr<const IRemoteHost> inner, TNetBTOptions options)
    : m_inner(inner ? std::move(inner) : RemoteHostNotAvailable()), m_options(std::move(options)) {}

bool TNetBTRemoteHost::GetRemoteServerInfo(const std::string& name, TServerInfo& info,
                                           const TAbortQuery& aborted) const {
    return m_inner->GetRemoteServerInfo(name, info, aborted);
}

void TNetBTRemoteHost::QueryNetBIOS(const std::string& name, std::string& ipAddress,
                                    std::string& macAddress) const {
    // A fresh instance per question: job threads ask at the same time, and
    // each question is about one name.
    TNetBT netBT(m_options);
    // Both outputs are always written, with "Error" on failure. GetMACAddress reuses the address
    // that GetIPAddress just kept in this instance, so the name is queried only once.
    netBT.SetRemoteName(name);
    ipAddress = netBT.GetIPAddress();
    macAddress = netBT.GetMACAddress();
}

std::vector<TShareInfo> TNetBTRemoteHost::EnumShares(const std::string& server, int level,
                                                     std::string& error) const {
    return m_inner->EnumShares(server, level, error);
}

int TNetBTRemoteHost::GetServiceStatus(const std::string& machineName,
                                       const std::string& serviceName,
                                       const TAbortQuery& aborted) const {
    return m_inner->GetServiceStatus(machineName, serviceName, aborted);
}

bool TNetBTRemoteHost::InstallAgentService(TRemotePCInfo& info) const {
    return m_inner->InstallAgentService(info);
}

bool TNetBTRemoteHost::UninstallAgentService(TRemotePCInfo& info) const {
    return m_inner->UninstallAgentService(info);
}

} // namespace horalis
