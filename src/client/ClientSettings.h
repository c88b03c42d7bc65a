#pragma once

#include "core/ThisProduct.h"

#include <chrono>
#include <string>
#include <vector>

namespace horalis {

// What the agent does at a logon while the server cannot be reached.
enum class OfflinePolicy {
    Cached, // the user's last template, else the PC's; nothing when neither is kept
    Open,   // no protection until the server answers
    Block,  // as Cached, but with neither kept: no browsing until the server answers
};

// What the agent reads from HoraCli.INI at start-up and on SIGHUP. Missing
// keys give their defaults. Section "Intervals" (milliseconds) exists so that a site
// (or a test) can pace the agent differently; the defaults are the usual pace.
struct ClientSettings {
    static constexpr const char* DefaultLogGroup = "horalis";

    int debugLevel = 0;                       // "Settings"/"Debug"
    int debugFileSize = DefaultDebugFileSize; // "Settings"/"DebugFileSize"
    // "Settings"/"LogGroup": the local group that shares the debug log with
    // the agent (the Protector gets it); the log is open to all without it.
    std::string logGroup = DefaultLogGroup;
    std::string serverHost;             // "Server"/"Hostname"
    int serverPort = DefaultServerPort; // "Server"/"Port"
    int udpPort = DefaultAgentUdpPort;  // "Settings"/"UDP Port"
    // "Server"/"ReadTimeout", seconds: longest wait for the server during a fetch.
    std::chrono::milliseconds readTimeLimit{30000};
    std::string sessionText; // "Security"/"SessionText"
    std::string defaultKey;  // "Security"/"DefaultKey"
    // "Settings"/"OfflinePolicy": "cached" (default), "open" or "block".
    OfflinePolicy offlinePolicy = OfflinePolicy::Cached;
    std::string offlinePolicyText = "cached"; // as written

    std::chrono::milliseconds logonCheckInterval{15000}; // "Intervals"/"LogonCheck"
    std::chrono::milliseconds retryInterval{300000};     // "Intervals"/"Retry"
    std::chrono::milliseconds watchdogInterval{5000};    // "Intervals"/"Watchdog"
    std::chrono::milliseconds sessionEndingDelay{60000}; // "Intervals"/"SessionEndingDelay"
    std::chrono::milliseconds dayCheckInterval{60000};   // "Intervals"/"DayCheck"; 0 = off
    std::chrono::milliseconds protectorStopWait{1500};   // "Intervals"/"ProtectorStopWait"
    // The Protector's pass ("Intervals"/"Pass", which it reads from its copy
    // of this file): it gives a sign of life at every pass, and one that
    // misses a pass and a half is taken for frozen.
    std::chrono::milliseconds passInterval{5000};
    // Fetches that anyone on the network or the PC may ask for ("Refr", code
    // 201) start at most this often; requests in between are served together.
    std::chrono::milliseconds requestSpacing{10000}; // "Intervals"/"RequestSpacing"

    // Lines of the file that mean nothing (ignored), and values that cannot
    // be used (their defaults stand in; the agent does not start on them).
    std::vector<std::string> warnings;
    std::vector<std::string> errors;

    // HoraCli.INI beside the program when it exists, else /etc/horalis/HoraCli.INI.
    static std::string DefaultFile();
    static ClientSettings Load(const std::string& fileName);
    // A name a local group can have: letters, digits, ".", "_", "-", not
    // beginning with "-", at most 32 characters.
    static bool IsGroupName(const std::string& text);
    // "cached", "open" or "block", in any letter case.
    static bool ParseOfflinePolicy(const std::string& text, OfflinePolicy& policy);
};

} // namespace horalis
