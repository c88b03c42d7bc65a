/*
 * Implements the wizard's service seam for this PC. LocalWizardServices copies the paths it needs
 * out of TMPManager once, at construction, so later changes to the manager's settings do not reach
 * an existing instance. Server install, start and removal go through platform::ServiceControl,
 * using a definition built from those copied paths. The agent's install and removal instead go
 * through a TSshRemoteHost aimed at this very computer, with TRemotePCInfo carrying the target
 * name and the last error. AdminCommand builds the root shell lines the wizard offers when the
 * process may not control services itself.
 */
#include "console/ui/WizardServices.h"

#include "console/data/MPManager.h"
#include "console/network/RemotePCInfo.h"
#include "console/network/ShellQuote.h"
#include "console/network/SshRemoteHost.h"
#include "core/ThisProduct.h"
#include "platform/NetworkIdentity.h"
#include "platform/ServiceControl.h"
#include "server/ServerUnit.h"

#include <unistd.h>

#include <filesystem>

namespace horalis {

namespace {

namespace fs = std::filesystem;


class LocalWizardServices final : public IWizardServices {
public:
    // The program folder is the agent program's folder, so the server executable is looked for
    // beside the agent. For example, an agent at /opt/horalis/HoraClient puts the server at
    // /opt/horalis/ServerProgramName. The agent host's HoraCli.cfg sits in the client ini file's
    // folder, and its start limit comes from the Remote Access seconds.
    explicit LocalWizardServices(TMPManager& manager)
        : m_programFolder(fs::path(manager.AgentProgram()).parent_path().string()),
          m_agentProgram(manager.AgentProgram()), m_serverIniFile(manager.ServerIniFile()),
          m_clientIniFile(manager.ClientIniFile()),
          m_databaseSettingsFile(manager.DataModule().SettingsFile()) {
        const TRemoteAccessSettings& remote = manager.RemoteAccess();
        TSshRemoteHost::Options options;
        options.programFolder = remote.programFolder;
        options.agentProgram = manager.AgentProgram();
        options.clientIniFile = manager.ClientIniFile();
        options.clientCfgFile =
            (fs::path(manager.ClientIniFile()).parent_path() / "HoraCli.cfg").string();
        options.startLimit = std::chrono::seconds(remote.startLimitSeconds);
        // One host object, shared with each TRemotePCInfo that RunOnAgent creates.
        m_agentHost = std::make_shared<const TSshRemoteHost>(manager.DataFolder(), options);
    }

    bool CanControlServices() const override {
        // Units are the system's: only root installs, starts and stops them.
        return ::geteuid() == 0;
    }

    int GetServiceStatus(const std::string& serviceName) const override {
        return horalis::GetServiceStatus("", serviceName);
    }

    // Only the agent's name takes the remote-host path; any other name installs the server
    // definition, whatever name was passed.
    bool InstallService(const std::string& serviceName, std::string& error) override {
        if (serviceName == ClientServiceName)
            return RunOnAgent(error, [](const IRemoteHost& host, TRemotePCInfo& info) {
                return host.InstallAgentService(info);
            });
        return platform::ServiceControl().InstallService(ServerDefinition(), &error);
    }

    // Both services are started by the name given, with no agent-specific path.
    bool StartService(const std::string& serviceName, std::string& error) override {
        return platform::ServiceControl().StartService(serviceName, &error);
    }

    // horalis::StopService reports only success or failure, so the error text here is fixed.
    bool StopService(const std::string& serviceName, std::string& error) override {
        if (horalis::StopService("", serviceName))
            return true;
        error = "the service manager did not take the stop request";
        return false;
    }

    bool RemoveService(const std::string& serviceName, std::string& error) override {
        // The agent's files go with its service, as after a removal from
        // the main window.
        if (serviceName == ClientServiceName)
            return RunOnAgent(error, [](const IRemoteHost& host, TRemotePCInfo& info) {
                return host.UninstallAgentService(info);
            });
        // Unlike InstallService, a non-agent removal uses the name passed in rather than
        // ServerProgramName.
        return platform::ServiceControl().UninstallService(serviceName, &error);
    }

    // The agent's commands run the agent program; any other name runs the server program in the
    // program folder. Install joins its two commands with && so the start runs only after a
    // successful install. Example for the server with a settings file: program --config <server
    // ini> --settings <settings> /install && program /start, each word quoted by ShellCommand.
    // Stop and Remove both offer /uninstall.
    std::string AdminCommand(ServiceTask task, const std::string& serviceName) const override {
        const bool agent = serviceName == ClientServiceName;
        const std::string program =
            agent ? m_agentProgram : (fs::path(m_programFolder) / ServerProgramName).string();
        switch (task) {
        case ServiceTask::Install: {
            std::vector<std::string> words{program, "--config",
                                           agent ? m_clientIniFile : m_serverIniFile};
            if (!agent && !m_databaseSettingsFile.empty()) {
                words.push_back("--settings");
                words.push_back(m_databaseSettingsFile);
            }
            words.push_back("/install");
            return ShellCommand(words) + " && " + ShellCommand({program, "/start"});
        }
        case ServiceTask::Start:
            return ShellCommand({program, "/start"});
        case ServiceTask::Stop:
        case ServiceTask::Remove:
            return ShellCommand({program, "/uninstall"});
        }
        // Reached only for a value outside the four enumerators; the empty result means no command
        // to offer.
        return {};
    }

private:
    // The description is fixed, and the executable is ServerProgramName in the program folder,
    // matching what AdminCommand offers for the server.
    platform::ServiceDefinition ServerDefinition() const {
        platform::ServiceDefinition definition;
        definition.name = ServerProgramName;
        definition.description = "Horalis Service";
        definition.executable = (fs::path(m_programFolder) / ServerProgramName).string();
        // The server serves the database this console works on, on the port
        // the console prepared.
        definition.arguments = {"--config", m_serverIniFile};
        // The settings file is passed only when the database module named one; otherwise the
        // server gets its config file alone.
        if (!m_databaseSettingsFile.empty()) {
            definition.arguments.push_back("--settings");
            definition.arguments.push_back(m_databaseSettingsFile);
        }
        definition.unitTemplate = ServerUnitTemplate;
        return definition;
    }

    // Aims a fresh TRemotePCInfo at this computer's fully qualified name and runs the operation
    // only if that name is recognised as the local PC. On failure the reason is taken from
    // info.LastError(), which the operation is expected to fill.
    template <typename Operation> bool RunOnAgent(std::string& error, Operation operation) {
        TRemotePCInfo info(m_agentHost);
        info.SetComputerName(GetComputerFQDN());
        // Never over the network to ourselves.
        if (!info.IsLocalPC()) {
            error = "this PC's own name cannot be told";
            return false;
        }
        if (operation(*m_agentHost, info))
            return true;
        error = info.LastError();
        return false;
    }

    std::string m_programFolder;
    std::string m_agentProgram;
    std::string m_serverIniFile;
    std::string m_clientIniFile;
    std::string m_databaseSettingsFile;
    // Const and shared: the operations in RunOnAgent receive it by const reference.
    std::shared_ptr<const TSshRemoteHost> m_agentHost;
};

} // namespace

std::unique_ptr<IWizardServices> CreateLocalWizardServices(TMPManager& manager)
{
    return std::make_unique<LocalWizardServices>(manager);
}

} // namespace horalis
