/*
 * Reads the client's INI file into one ClientSettings value, passing every lookup through
 * CheckedSettings with a fallback and bounds, and collects the warnings and errors it reports.
 * Text values with a fixed form are checked by IsGroupName and ParseOfflinePolicy; a bad one is
 * refused and its default kept. Interval fallbacks are the struct's own initial values. A file
 * that fails to load adds its error, and the remaining fields are still read from the empty
 * settings with their fallbacks.
 */
#include "client/ClientSettings.h"

#include "core/CheckedSettings.h"
#include "core/IniFile.h"
#include "core/ThisProduct.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>

namespace horalis {
namespace fs = std::filesystem;

std::string ClientSettings::DefaultFile() {
    return DefaultSettingsFile(std::string(ClientProgramName) + ".INI");
}

ClientSettings ClientSettings::Load(const std::string& fileName) {
    IniFile ini;
    std::string error;
    ClientSettings s;
    // The load error is recorded, but reading goes on.
    if (!ini.LoadFromFile(fileName, &error))
        s.errors.push_back(error);
    CheckedSettings checked(ini);
    constexpr int Largest = std::numeric_limits<int>::max();
    // Debug takes any int here; Switch in the debug log later maps anything but 1 or 2 to 0.
    s.debugLevel =
        checked.Integer("Settings", "Debug", 0, std::numeric_limits<int>::min(), Largest);
    s.debugFileSize =
        checked.Integer("Settings", "DebugFileSize", DefaultDebugFileSize, 0, Largest);
    s.logGroup = checked.String("Settings", "LogGroup", DefaultLogGroup);
    if (!IsGroupName(s.logGroup)) {
        checked.Refuse("Settings", "LogGroup",
                       "not a group name (letters, digits, \".\", \"_\", \"-\"; at most 32)");
        // A refused group name falls back to DefaultLogGroup, so logGroup always passes
        // IsGroupName.
        s.logGroup = DefaultLogGroup;
    }
    s.serverHost = checked.String("Server", "Hostname", "");
    s.serverPort = checked.Integer("Server", "Port", DefaultServerPort, 1, 65535);
    s.udpPort = checked.Integer("Settings", "UDP Port", DefaultAgentUdpPort, 1, 65535);
    // ReadTimeout is given in seconds, from 1 to 3600, with 30 as the fallback.
    s.readTimeLimit = std::chrono::seconds(checked.Integer("Server", "ReadTimeout", 30, 1, 3600));
    s.sessionText = checked.String(SecuritySection, SessionTextKey, DefaultSessionText);
    s.defaultKey = checked.String(SecuritySection, DefaultKeyKey, DefaultConsoleKey);
    s.offlinePolicyText = checked.String("Settings", "OfflinePolicy", "cached");
    if (!ParseOfflinePolicy(s.offlinePolicyText, s.offlinePolicy)) {
        checked.Refuse("Settings", "OfflinePolicy", "not one of cached, open, block");
        s.offlinePolicy = OfflinePolicy::Cached;
    }
    // Reads a millisecond value under "Intervals", with the field's current default as fallback
    // and `minimum` as the lower bound (10 for loop periods, 0 for delays).
    auto interval = [&checked](const char* key, std::chrono::milliseconds fallback, int minimum) {
        return std::chrono::milliseconds(checked.Integer(
            "Intervals", key, static_cast<int>(fallback.count()), minimum, Largest));
    };
    s.logonCheckInterval = interval("LogonCheck", s.logonCheckInterval, 10);
    s.retryInterval = interval("Retry", s.retryInterval, 10);
    s.watchdogInterval = interval("Watchdog", s.watchdogInterval, 10);
    s.sessionEndingDelay = interval("SessionEndingDelay", s.sessionEndingDelay, 0);
    s.dayCheckInterval = interval("DayCheck", s.dayCheckInterval, 0);
    s.protectorStopWait = interval("ProtectorStopWait", s.protectorStopWait, 0);
    s.requestSpacing = interval("RequestSpacing", s.requestSpacing, 0);
    s.passInterval = interval("Pass", s.passInterval, 10);
    s.warnings = checked.Warnings();
    // Appended after any file load error, so that error stays first.
    s.errors.insert(s.errors.end(), checked.Errors().begin(), checked.Errors().end());
    return s;
}

// "log.users" passes; "-staff" fails on its leading dash, and a 33-character name fails on length.
bool ClientSettings::IsGroupName(const std::string& text) {
    if (text.empty() || text.size() > 32 || text.front() == '-')
        return false;
    // ASCII only, whatever the locale says a letter is.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// Case-insensitive: "BLOCK" gives Block. On false, `policy` is left as it was.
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
