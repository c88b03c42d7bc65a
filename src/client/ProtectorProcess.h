#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace horalis {

// The Protector process ("HoraCli /P") the agent runs in the user's desktop
// session: launched as that user with a copy of our settings without the
// secrets, watched by its pid, stopped at logoff. It ends with the agent, so
// a killed agent leaves none behind; those an older agent left are ended at
// start-up. Loop thread only, except Pid().
class ProtectorProcess {
public:
    using Log = std::function<void(const std::string&)>;
    static constexpr const char* SettingsFileName = "Protector.INI";

    // `logError`: where failures go (to `log` when unset).
    ProtectorProcess(std::string programFile, std::string outputFolder, std::string settingsFile,
                     Log log, Log logError = {});

    // Groups (ids) the Protector gets besides its user's, from its next launch.
    void SetExtraGroups(std::vector<long> groups) { m_extraGroups = std::move(groups); }

    // Impersonates the user of the active session and launches the Protector
    // there. False, with the reason logged, when it could not.
    bool Launch();
    // The process we launched still runs.
    bool Running() const;
    // Asks it to end, waits `wait`, then kills it; logs what happened.
    void Stop(std::chrono::milliseconds wait);
    // Ends every Protector of our output folder that we did not launch.
    void EndStrays();

    // The pid of the launched Protector, 0 when none; from any thread.
    long Pid() const { return m_pid.load(); }
    std::string SettingsFile() const;

private:
    bool WriteSettings(std::string* error) const;
    void LogError(const std::string& message) const;

    std::string m_programFile;
    std::string m_outputFolder;
    std::string m_settingsFile;
    Log m_log;
    Log m_logError;
    std::vector<long> m_extraGroups;
    std::atomic<long> m_pid{0};
};

} // namespace horalis
