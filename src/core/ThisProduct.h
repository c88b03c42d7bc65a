#pragma once

#include <string>

namespace horalis {

// Identical in every program: the folder levels under the common data folder
// and the program names.
inline constexpr const char* CompanyName = "Tellwright";
inline constexpr const char* ProductName = "Horalis";
inline constexpr const char* ServerProgramName = "HoraSrv";
inline constexpr const char* ClientProgramName = "HoraCli";
inline constexpr const char* ConsoleProgramName = "Horalis";
// The agent's service, and the file in its output folder that holds the
// template the Protector enforces.
inline constexpr const char* ClientServiceName = "HoraClient";
inline constexpr const char* TemplateFileName = "Template.hrl";

// Defaults of the fixed texts; each program reads them from section
// "Security" of its settings file (keys below) and falls back to these.
inline constexpr const char* SecuritySection = "Security";
inline constexpr const char* SessionTextKey = "SessionText";
inline constexpr const char* VersionTextKey = "VersionText";
inline constexpr const char* DefaultKeyKey = "DefaultKey";
inline constexpr const char* DefaultSessionText = "Horalis.session.proof.2026A!";
inline constexpr const char* DefaultVersionText = "Horalis server version proof text, build 1.";
inline constexpr const char* DefaultConsoleKey = "Horalis.console.default.key.text.2026.";

// Ports, unless a settings file names others: the template server's TCP
// port ("Port" of the server's and the agent's settings) and the agent's UDP
// port for the console's requests ("UDP Port").
inline constexpr int DefaultServerPort = 5970;
inline constexpr int DefaultAgentUdpPort = 5971;

// Size limit of the debug logs in bytes ("DebugFileSize"; 0: no limit).
inline constexpr int DefaultDebugFileSize = 512000;

// Custom control codes that travel between our programs to a service.
inline constexpr int ControlFetchTemplateAgain = 201; // console to the local agent
inline constexpr int ControlSessionEnding = 203;      // Protector to the agent
// Protector to the agent, when the user's account may not set the clock:
// "check the clock against the time servers for me".
inline constexpr int ControlCheckClock = 204;
// Protector to the agent at every pass: "I am alive". A Protector that stops
// sending it (frozen or stopped by its user) is ended and replaced.
inline constexpr int ControlProtectorAlive = 205;

// `commonAppDataFolder` followed by company and product, with a trailing
// separator: where every program keeps its shared data.
std::string ProductDataFolder(const std::string& commonAppDataFolder);

} // namespace horalis
