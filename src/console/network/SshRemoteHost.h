#pragma once

#include "console/network/ConsoleKeyPair.h"
#include "console/network/KnownHosts.h"
#include "console/network/RemoteHost.h"
#include "console/network/SshSession.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace horalis {

class TLocalAgentInstaller;
class TRemoteServiceScript;

// The remote facilities for Linux PCs, over SSH: the PC answers the server
// information with its OS name, its agent service is driven through systemd
// or an s6 supervision tree there, and the agent is installed by copying its
// program and settings with SFTP (to a temporary name, then renamed) and
// registering the service. Administrative shares do not exist on these PCs:
// their states stay "not known". Name look-ups over NetBIOS go to
// `fallback`. Thread-safe: every call opens its own connection.
class TSshRemoteHost final : public IRemoteHost {
public:
    struct Options {
        TSshOptions ssh;
        // Where the agent goes on the PC.
        std::string programFolder = "/opt/horalis";
        // The agent program to copy (empty: none, the install then fails),
        // and the prepared settings files from the console's data folder (a
        // missing one is skipped).
        std::string agentProgram;
        std::string clientIniFile;
        std::string clientCfgFile;
        // Where an s6-svscan is looked for on PCs without systemd.
        std::vector<std::string> s6ScanFolders{"/run/service", "/service", "/var/service",
                                               "/etc/s6/service"};
        // How long a started service may take to run, and how often its
        // state is asked meanwhile.
        std::chrono::milliseconds startLimit{30000};
        std::chrono::milliseconds pollInterval{250};
        // After a login by password, list the console's key on the PC so
        // that the next operations need none.
        bool authorizeConsoleKey = true;
        TPasswordPrompt passwordPrompt;
    };

    // Keeps its known-hosts file and key pair in `dataFolder`.
    TSshRemoteHost(const std::string& dataFolder, Options options,
                   std::shared_ptr<const IRemoteHost> fallback = nullptr);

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

    const Options& HostOptions() const { return m_options; }
    TKnownHosts& KnownHosts() const { return m_knownHosts; }
    TConsoleKeyPair& KeyPair() const { return m_keyPair; }

    // The known-hosts file's name in the data folder.
    static constexpr const char* KnownHostsFileName = "ssh_known_hosts";

private:
    std::unique_ptr<TSshSession> Connect(const std::string& host,
                                         std::function<bool()> aborted) const;
    // The state code of the agent's service, or 0 when the PC does not say.
    int ServiceState(TSshSession& session, const std::string& serviceName) const;
    // Runs a verb of the service script; false with the reason in `error`.
    bool RunVerb(TSshSession& session, int verb, const std::string& serviceName, std::string* error,
                 std::vector<std::string> files = {}) const;
    bool CopyAgentFiles(TSshSession& session, std::string& error) const;
    std::string UnitText() const;
    TLocalAgentInstaller LocalInstaller() const;
    std::string RunText() const;
    std::string ProgramPath() const;
    std::string IniPathOnPC() const;

    Options m_options;
    std::shared_ptr<const IRemoteHost> m_fallback;
    mutable TKnownHosts m_knownHosts;
    mutable TConsoleKeyPair m_keyPair;
};

} // namespace horalis
