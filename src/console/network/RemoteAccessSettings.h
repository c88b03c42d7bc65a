#pragma once

#include "console/network/RemoteHost.h"
#include "console/network/SshSession.h"

#include <cstdint>
#include <memory>
#include <string>

namespace horalis {

// How the console reaches other PCs beyond the agent's UDP port, from the
// section "Remote Access" of Config.ini: "Method" ("SSH", the default, or
// "None"), "User" (root), "Port" (22), "Program Folder" (/opt/horalis),
// "Start Limit" (seconds a started agent may take, 30), "NetBIOS" (1, the
// default: a PC name without a dot is asked for by NetBIOS before DNS; 0: DNS
// only, and no NetBIOS broadcast leaves this PC).
struct TRemoteAccessSettings {
    static constexpr const char* Section = "Remote Access";

    bool useSsh = true;
    std::string user = "root";
    std::uint16_t port = 22;
    std::string programFolder = "/opt/horalis";
    int startLimitSeconds = 30;
    bool useNetBIOS = true;

    // The defaults for a missing file, key or a value out of range.
    static TRemoteAccessSettings Read(const std::string& configFile);

    // What answers for other PCs: SSH with the known hosts and key pair in
    // `dataFolder`, copying `agentProgram` and the prepared settings file
    // `clientIniFile` (and "HoraCli.cfg" beside it when present); or the
    // stand-in that says "not available". Either behind our own NetBIOS
    // queries when they are on.
    std::shared_ptr<const IRemoteHost> CreateHost(const std::string& dataFolder,
                                                  const std::string& clientIniFile,
                                                  const std::string& agentProgram,
                                                  TPasswordPrompt passwordPrompt) const;

private:
    std::shared_ptr<const IRemoteHost> CreateSshHost(const std::string& dataFolder,
                                                     const std::string& clientIniFile,
                                                     const std::string& agentProgram,
                                                     TPasswordPrompt passwordPrompt) const;
};

} // namespace horalis
