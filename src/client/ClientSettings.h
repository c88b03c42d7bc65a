#pragma once

#include <chrono>
#include <string>

namespace horalis {

// What the agent reads from HoraCli.INI once at start-up. Missing keys give
// their defaults. Section "Intervals" (milliseconds) exists so that a site
// (or a test) can pace the agent differently; the defaults are the usual pace.
struct ClientSettings {
    int debugLevel = 0;         // "Settings"/"Debug"
    int debugFileSize = 512000; // "Settings"/"DebugFileSize"
    std::string serverHost;     // "Server"/"Hostname"
    int serverPort = 5970;      // "Server"/"Port"
    int udpPort = 5971;         // "Settings"/"UDP Port"
    // "Server"/"ReadTimeout", seconds: longest wait for the server during a fetch.
    std::chrono::milliseconds readTimeLimit{30000};
    std::string sessionText; // "Security"/"SessionText"
    std::string defaultKey;  // "Security"/"DefaultKey"

    std::chrono::milliseconds logonCheckInterval{15000}; // "Intervals"/"LogonCheck"
    std::chrono::milliseconds retryInterval{300000};     // "Intervals"/"Retry"
    std::chrono::milliseconds watchdogInterval{5000};    // "Intervals"/"Watchdog"
    std::chrono::milliseconds sessionEndingDelay{60000}; // "Intervals"/"SessionEndingDelay"
    std::chrono::milliseconds dayCheckInterval{60000};   // "Intervals"/"DayCheck"; 0 = off
    std::chrono::milliseconds protectorStopWait{1500};   // "Intervals"/"ProtectorStopWait"

    // HoraCli.INI beside the program when it exists, else /etc/horalis/HoraCli.INI.
    static std::string DefaultFile();
    static ClientSettings Load(const std::string& fileName);
};

} // namespace horalis
