/*
 * Starts the Protector in the active desktop user's session and supervises it. Launch impersonates
 * that user and writes a copy of the agent's settings without the security section. It then starts
 * the program through TRunAs with "/P --config" and that copy, and stores the pid atomically so
 * Pid can be read from other threads. Running and Stop look the process up by program file and
 * pid, and Stop clears the pid afterwards. EndStrays finds processes started with the same program
 * and arguments and ends all but the one this object launched.
 */
#include "client/ProtectorProcess.h"

#include "client/Impersonation.h"
#include "client/RunAs.h"
#include "core/IniFile.h"
#include "core/ThisProduct.h"
#include "platform/Processes.h"
#include "platform/ServiceControl.h"

#include <filesystem>

namespace horalis {

ProtectorProcess::ProtectorProcess(std::string programFile, std::string outputFolder,
                                   std::string settingsFile, Log log, Log logError)
    : m_programFile(std::move(programFile)), m_outputFolder(std::move(outputFolder)),
      m_settingsFile(std::move(settingsFile)), m_log(std::move(log)),
      m_logError(std::move(logError)) {}

// Failures go to the error sink when one was given, otherwise to the ordinary log.
void ProtectorProcess::LogError(const std::string& message) const {
    if (m_logError)
        m_logError(message);
    else
        m_log(message);
}

std::string ProtectorProcess::SettingsFile() const {
    // A fixed name in the output folder, so EndStrays can match the exact command line that Launch
    // uses.
    return (std::filesystem::path(m_outputFolder) / SettingsFileName).string();
}

// Loads the agent's own settings file and saves it under SettingsFile(); a load or save failure
// returns false with `error` filled by IniFile.
bool ProtectorProcess::WriteSettings(std::string* error) const {
    IniFile settings;
    if (!settings.LoadFromFile(m_settingsFile, error))
        return false;
    // The Protector runs as the desktop user, who must not learn how to pass
    // for an agent.
    settings.EraseSection(SecuritySection);
    if (!settings.SaveToFile(SettingsFile(), error))
        return false;
    // The Protector runs as the desktop user, so it must be able to read a file that the agent
    // wrote.
    GrantEveryoneAccess(SettingsFile());
    return true;
}

bool ProtectorProcess::Launch() {
    TImpersonation impersonation(m_log);
    if (!impersonation.Impersonate()) {
        LogError("Impersonation error.  Cannot continue");
        return false;
    }
    m_log("Successfully impersonating the logged on user (" + impersonation.AccountName() +
          ") - Starting protector");
    // Settings are written only after impersonation succeeded, so no copy is written when no user
    // could be impersonated.
    std::string error;
    if (!WriteSettings(&error)) {
        LogError("Error writing the Protector's settings: " + error);
        return false;
    }
    TRunAs runAs(m_log);
    // This gives TRunAs the session's uid, gid, user name, environment and home folder, which
    // RunProgram copies into the launch spec.
    runAs.SetUserToken(impersonation.UserToken());
    // The Protector finds its folders (and us) where we do.
    runAs.SetExtraEnvironment(platform::Processes().OwnEnvironment("HORALIS_"));
    runAs.SetExtraGroups(m_extraGroups);
    runAs.SetEndWithParent(true);
    m_log("Launching protector");
    const bool launched =
        runAs.RunProgram(m_programFile, {"/P", "--config", SettingsFile()}, true, false);
    // Reverted before the result is checked, so both the failure and the success path leave the
    // thread unimpersonated.
    impersonation.RevertImpersonation();
    if (!launched) {
        LogError("The Protector could not be launched: " + runAs.ErrorText());
        return false;
    }
    m_pid = runAs.ProcessID();
    return true;
}

bool ProtectorProcess::Running() const {
    return IsProcessRunning(m_programFile, m_pid.load());
}

void ProtectorProcess::Stop(std::chrono::milliseconds wait) {
    // A pid of 0 means nothing was launched or it was already stopped; that case returns without
    // logging anything.
    const long pid = m_pid.load();
    if (pid == 0)
        return;
    m_log("Searching for running Protector instance");
    if (IsProcessRunning(m_programFile, pid)) {
        m_log("Located Protector on PID: " + std::to_string(pid));
        // The wait is passed on as whole milliseconds. Any result other than StopFailed or
        // StoppedCleanly is logged as a kill.
        switch (StopProcess(pid, static_cast<int>(wait.count()))) {
        case platform::StopFailed:
            LogError("An error occurred stopping the protector");
            break;
        case platform::StoppedCleanly:
            m_log("The Protector ended cleanly");
            break;
        default:
            m_log("The Protector was killed");
            break;
        }
    }
    // Cleared even after a failed stop or when the process was already gone, so Pid and Running
    // report none from now on.
    m_pid = 0;
}

void ProtectorProcess::EndStrays() {
    const auto strays =
        platform::Processes().FindProcesses(m_programFile, {"/P", "--config", SettingsFile()});
    for (const long pid : strays) {
        if (pid == m_pid.load())
            continue;
        m_log("Ending a Protector left by an earlier run of the service: PID " +
              std::to_string(pid));
        // It refuses to be asked while its session goes on.
        StopProcess(pid, 0);
    }
}

} // namespace horalis
