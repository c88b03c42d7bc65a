#include "client/ClientSettings.h"

#include "core/IniFile.h"
#include "core/ThisProduct.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace horalis {
namespace fs = std::filesystem;

std::string ClientSettings::DefaultFile() {
    const std::string fileName = std::string(ClientProgramName) + ".INI";
    const fs::path beside =
        fs::path(platform::FileSystem().ExecutablePath()).parent_path() / fileName;
    std::error_code error;
    if (fs::is_regular_file(beside, error))
        return beside.string();
    return "/etc/horalis/" + fileName;
}

ClientSettings ClientSettings::Load(const std::string& fileName) {
    IniFile ini;
    ini.LoadFromFile(fileName);
    ClientSettings s;
    s.debugLevel = ini.ReadInteger("Settings", "Debug", 0);
    s.debugFileSize = ini.ReadInteger("Settings", "DebugFileSize", DefaultDebugFileSize);
    s.serverHost = ini.ReadString("Server", "Hostname", "");
    s.serverPort = ini.ReadInteger("Server", "Port", DefaultServerPort);
    s.udpPort = ini.ReadInteger("Settings", "UDP Port", DefaultAgentUdpPort);
    s.readTimeLimit =
        std::chrono::seconds(std::clamp(ini.ReadInteger("Server", "ReadTimeout", 30), 1, 3600));
    s.sessionText = ini.ReadString(SecuritySection, SessionTextKey, DefaultSessionText);
    s.defaultKey = ini.ReadString(SecuritySection, DefaultKeyKey, DefaultConsoleKey);
    s.offlinePolicyText = ini.ReadString("Settings", "OfflinePolicy", "cached");
    if (!ParseOfflinePolicy(s.offlinePolicyText, s.offlinePolicy))
        s.offlinePolicy = OfflinePolicy::Cached;
    auto interval = [&ini](const char* key, std::chrono::milliseconds fallback, int minimum) {
        const int value = ini.ReadInteger("Intervals", key, static_cast<int>(fallback.count()));
        return std::chrono::milliseconds(std::max(value, minimum));
    };
    s.logonCheckInterval = interval("LogonCheck", s.logonCheckInterval, 10);
    s.retryInterval = interval("Retry", s.retryInterval, 10);
    s.watchdogInterval = interval("Watchdog", s.watchdogInterval, 10);
    s.sessionEndingDelay = interval("SessionEndingDelay", s.sessionEndingDelay, 0);
    s.dayCheckInterval = interval("DayCheck", s.dayCheckInterval, 0);
    s.protectorStopWait = interval("ProtectorStopWait", s.protectorStopWait, 0);
    s.requestSpacing = interval("RequestSpacing", s.requestSpacing, 0);
    return s;
}

bool ClientSettings::ParseOfflinePolicy(const std::string& text, OfflinePolicy& policy) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "cached")
        policy = OfflinePolicy::Cached;
    else if (lower == "open")
        policy = OfflinePolicy::Open;
    else if (lower == "block")
        policy = OfflinePolicy::Block;
    else
        return false;
    return true;
}

} // namespace horalis
