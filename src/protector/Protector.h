#pragma once

#include "core/ThisProduct.h"
#include "platform/SystemClock.h"
#include "protector/BrowserWindow.h"

#include <chrono>
#include <functional>
#include <string>

namespace horalis {

// Prefix of every line the Protector writes to the shared debug log.
inline constexpr const char* ProtectorLogPrefix = "---> Prot: ";

// How the Protector ("HoraCli /P") is run.
struct ProtectorOptions {
    // The agent's output folder, with or without a trailing separator: it
    // holds Template.hrl.
    std::string outputFolder;
    // The agent's settings file: "Server"/"Hostname" and the optional
    // "Server"/"TimeServers" (entries "host" or "host:port", separated by
    // commas or blanks) that replaces the list of time servers.
    std::string settingsFile;
    // 0 no log, 1 log, 2 also the detailed browser lines.
    int debugLevel = 0;
    // Writes one line to the shared debug log (the prefix is already there).
    std::function<void(const std::string&)> debugLog;
    // The display to protect; "" is the session's own (DISPLAY).
    std::string display;
    std::chrono::milliseconds passInterval{5000};
    // How long before a blocked period begins the user is warned by a
    // desktop notification (liberal templates that list sites); 0: never.
    std::chrono::minutes warnAhead{5};
    // Sends a control code to the agent service; true when it was taken.
    // Default: the platform's service control.
    std::function<bool(int code)> sendServiceControl;
    // Called at every timed pass, from the loop's thread: tells the agent
    // that this Protector still runs its passes. Default: control code 205 to
    // the agent service.
    std::function<void()> signOfLife;
    // The clock to read and set; null is the machine's.
    platform::ISystemClock* clock = nullptr;
    // What happens to browser windows whose address cannot be read.
    UnknownBrowserPolicy unknownBrowsers = UnknownBrowserPolicy::Check;
};

// Reads from the settings file the agent hands the Protector (HoraCli.INI
// without its secrets) "Settings"/"WarnMinutes" (0 off, at most a day) into
// warnAhead, "Intervals"/"Pass" (milliseconds, at least 10) into
// passInterval and "Settings"/"UnknownBrowsers" ("close", "check" or "allow")
// into unknownBrowsers. A missing file or key, or an unknown value, keeps what
// `options` holds (by default 5 minutes, 5000 ms and "check").
void ReadProtectorSettings(const std::string& settingsFile, ProtectorOptions& options);

// Runs the Protector until the session ends (or at once, without a
// Template.hrl). 0 when it ended as it should; 1 when it could not start.
int RunProtector(const ProtectorOptions& options);

} // namespace horalis
