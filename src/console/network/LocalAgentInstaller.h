#pragma once

#include <chrono>
#include <string>

namespace horalis {

class TRemotePCInfo;

// Installs and removes the agent on the console's own PC through the
// platform's service control (no SSH to oneself): the files are copied into
// the program folder (to a temporary name, then renamed), the service is
// registered and started, and its state polled until it runs.
class TLocalAgentInstaller {
public:
    struct Files {
        std::string programFolder;
        std::string agentProgram;
        std::string clientIniFile;
        std::string clientCfgFile;
    };

    TLocalAgentInstaller(Files files, std::string unitText, std::chrono::milliseconds startLimit,
                         std::chrono::milliseconds pollInterval);

    bool Install(TRemotePCInfo& info) const;
    bool Uninstall(TRemotePCInfo& info) const;

private:
    bool CopyFiles(std::string& error) const;

    Files m_files;
    std::string m_unitText;
    std::chrono::milliseconds m_startLimit;
    std::chrono::milliseconds m_pollInterval;
};

} // namespace horalis
