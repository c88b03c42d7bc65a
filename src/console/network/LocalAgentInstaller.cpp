/*
 * Installs and removes the agent service on this PC. Install copies the program and its two
 * settings files into the program folder, registers the service from a definition built here, and
 * polls its state until it runs, the deadline passes or the job is aborted. Uninstall stops,
 * unregisters and deletes. Progress and failures go to the TRemotePCInfo passed in, whose agent
 * state is set from the last service state read.
 */
#include "console/network/LocalAgentInstaller.h"

#include "console/network/RemotePCInfo.h"
#include "core/ThisProduct.h"
#include "platform/ServiceControl.h"

#include <filesystem>
#include <thread>

namespace horalis {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string InFolder(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

} // namespace

TLocalAgentInstaller::TLocalAgentInstaller(Files files, std::string unitText,
                                           std::chrono::milliseconds startLimit,
                                           std::chrono::milliseconds pollInterval)
    : m_files(std::move(files)), m_unitText(std::move(unitText)), m_startLimit(startLimit),
      m_pollInterval(pollInterval) {}

// Every file's failure is added to one error text joined by "; " and the loop goes on, so one bad
// file does not hide the others; false if any copy failed.
bool TLocalAgentInstaller::CopyFiles(std::string& error) const {
    std::error_code ec;
    fs::create_directories(m_files.programFolder, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    struct Source {
        const std::string& local;
        const char* name;
        fs::perms mode;
    };
    constexpr auto readable = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read;
    constexpr auto runnable =
        readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // The agent's settings hold the site's session text: the agent's alone.
    // The Protector is given its own settings file without it.
    constexpr auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const Source sources[] = {{m_files.agentProgram, ClientProgramName, runnable},
                              {m_files.clientIniFile, "HoraCli.ini", ownerOnly},
                              {m_files.clientCfgFile, "HoraCli.cfg", readable}};
    bool ok = true;
    for (const Source& source : sources) {
        // A source left empty or not a regular file is skipped without error, so an install may go
        // ahead with fewer files.
        if (source.local.empty() || !fs::is_regular_file(source.local, ec))
            continue;
        const std::string target = InFolder(m_files.programFolder, source.name);
        // Copy, permission change and rename go through a hidden ".name.part" file in the same
        // folder, so the target only appears whole and with its final mode; e.g. HoraCli.ini is
        // first written as .HoraCli.ini.part.
        const std::string temporary =
            InFolder(m_files.programFolder, std::string(".") + source.name + ".part");
        ec.clear();
        fs::copy_file(source.local, temporary, fs::copy_options::overwrite_existing, ec);
        if (!ec)
            fs::permissions(temporary, source.mode, ec);
        if (!ec)
            fs::rename(temporary, target, ec);
        // On any failed step the temporary file is removed and the target is left as it was.
        if (ec) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            error += (error.empty() ? "" : "; ") + target + ": " + ec.message();
            ok = false;
        }
    }
    return ok;
}

bool TLocalAgentInstaller::Install(TRemotePCInfo& info) const {
    info.SetStatusText("Copying Files");
    std::string error;
    if (!CopyFiles(error)) {
        info.SetLastError("Failed copying Service Locally to " + m_files.programFolder + " (" +
                          error + ")");
        return false;
    }
    info.SetStatusText("Registering Service");
    platform::ServiceDefinition definition;
    definition.name = ClientServiceName;
    definition.description = "Horalis ClientService";
    definition.executable = InFolder(m_files.programFolder, ClientProgramName);
    // The service points at the copied files in the program folder, not at the source paths.
    definition.arguments = {"--config", InFolder(m_files.programFolder, "HoraCli.ini")};
    definition.unitTemplate = m_unitText;
    const auto& control = platform::ServiceControl();
    if (!control.InstallService(definition, &error)) {
        info.SetLastError("Failed Installing Service Locally.  Error is: " + error);
        return false;
    }
    info.SetStatusText("Starting Service");
    if (!control.StartService(ClientServiceName, &error)) {
        // The state is recorded even on failure, so the PC info shows what the service was left
        // in.
        info.SetAgentState(
            static_cast<std::uint8_t>(control.GetServiceStatus("", ClientServiceName)));
        info.SetLastError("Failed Starting Service Locally.  Error is: " + error);
        return false;
    }
    const auto deadline = Clock::now() + m_startLimit;
    int state = control.GetServiceStatus("", ClientServiceName);
    // Polls every m_pollInterval; an abort ends the wait early and then counts as failure unless
    // the service already runs.
    while (state != platform::ServiceRunning && Clock::now() < deadline && !info.Aborted()) {
        std::this_thread::sleep_for(m_pollInterval);
        state = control.GetServiceStatus("", ClientServiceName);
    }
    info.SetAgentState(static_cast<std::uint8_t>(state));
    if (state != platform::ServiceRunning) {
        // The limit is shown in whole seconds: 30000 ms reads as 30 s, and a limit under 1000 ms
        // reads as 0 s.
        info.SetLastError("Failed Starting Service Locally.  Error is: the service is not "
                          "running " +
                          std::to_string(m_startLimit.count() / 1000) +
                          " s after its start (state " + std::to_string(state) + ")");
        return false;
    }
    return true;
}

bool TLocalAgentInstaller::Uninstall(TRemotePCInfo& info) const {
    const auto& control = platform::ServiceControl();
    // Only a running service is stopped, and uninstalling follows whatever StopService returns.
    if (control.GetServiceStatus("", ClientServiceName) == platform::ServiceRunning) {
        info.SetStatusText("Stopping Service");
        control.StopService("", ClientServiceName);
    }
    info.SetStatusText("Uninstalling Service");
    std::string error;
    if (!control.UninstallService(ClientServiceName, &error)) {
        info.SetLastError("Failed uninstalling Service: " + error);
        info.SetAgentState(
            static_cast<std::uint8_t>(control.GetServiceStatus("", ClientServiceName)));
        return false;
    }
    // Files are removed only after the service is unregistered, and errors while removing them are
    // ignored.
    info.SetAgentState(platform::ServiceNotInstalled);
    std::error_code ignored;
    for (const char* name : {ClientProgramName, "HoraCli.ini", "HoraCli.cfg"})
        fs::remove(InFolder(m_files.programFolder, name), ignored);
    fs::remove(m_files.programFolder, ignored); // only when empty
    return true;
}

} // namespace horalis
