/*
 * Reads the remote access section of the configuration into settings, keeping each default where a
 * key is missing or out of range. It then builds the remote host object from them: an SSH host or
 * the not-available host, optionally wrapped by the NetBIOS host.
 */
#include "console/network/RemoteAccessSettings.h"

#include "console/network/NetBTRemoteHost.h"
#include "console/network/SshRemoteHost.h"
#include "core/IniFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace horalis {

TRemoteAccessSettings TRemoteAccessSettings::Read(const std::string& configFile) {
    TRemoteAccessSettings settings;
    IniFile ini;
    if (!ini.LoadFromFile(configFile))
        return settings;
    std::string method = ini.ReadString(Section, "Method", "SSH");
    // The method is compared upper-cased, and anything but NONE keeps SSH on: "none" turns it off,
    // while an unknown "Telnet" still means SSH.
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    settings.useSsh = method != "NONE";
    const std::string user = ini.ReadString(Section, "User", settings.user);
    if (!user.empty())
        settings.user = user;
    const int port = ini.ReadInteger(Section, "Port", settings.port);
    // Only 1 to 65535 is taken, so 0 or 70000 leave port 22.
    if (port > 0 && port < 65536)
        settings.port = static_cast<std::uint16_t>(port);
    // Only an absolute folder: a relative one would land wherever the login
    // shell starts.
    const std::string folder = ini.ReadString(Section, "Program Folder", settings.programFolder);
    if (!folder.empty() && folder.front() == '/')
        settings.programFolder = folder;
    settings.useNetBIOS = ini.ReadBool(Section, "NetBIOS", settings.useNetBIOS);
    const int limit = ini.ReadInteger(Section, "Start Limit", settings.startLimitSeconds);
    // The start limit must be 1 to 3600 seconds; 0 or 7200 keep 30.
    if (limit > 0 && limit <= 3600)
        settings.startLimitSeconds = limit;
    return settings;
}

std::shared_ptr<const IRemoteHost>
TRemoteAccessSettings::CreateHost(const std::string& dataFolder, const std::string& clientIniFile,
                                  const std::string& agentProgram,
                                  TPasswordPrompt passwordPrompt) const {
    std::shared_ptr<const IRemoteHost> host = RemoteHostNotAvailable();
    if (useSsh)
        host = CreateSshHost(dataFolder, clientIniFile, agentProgram, std::move(passwordPrompt));
    // The NetBIOS wrapper takes whichever host was chosen before, the not-available one included.
    if (useNetBIOS)
        host = std::make_shared<const TNetBTRemoteHost>(std::move(host));
    return host;
}

std::shared_ptr<const IRemoteHost>
TRemoteAccessSettings::CreateSshHost(const std::string& dataFolder, const std::string& clientIniFile,
                                     const std::string& agentProgram,
                                     TPasswordPrompt passwordPrompt) const {
    TSshRemoteHost::Options options;
    options.ssh.user = user;
    options.ssh.port = port;
    options.programFolder = programFolder;
    options.agentProgram = agentProgram;
    options.clientIniFile = clientIniFile;
    // The cfg file sits beside the ini file: "/data/Client.ini" gives "/data/HoraCli.cfg".
    options.clientCfgFile =
        (std::filesystem::path(clientIniFile).parent_path() / "HoraCli.cfg").string();
    options.startLimit = std::chrono::seconds(startLimitSeconds);
    options.passwordPrompt = std::move(passwordPrompt);
    return std::make_shared<const TSshRemoteHost>(dataFolder, std::move(options));
}

} // namespace horalis
