#include "AgentProcess.h"

#include "core/IniFile.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <filesystem>

namespace horalis::test {
namespace {

// Overlapping matches count, because the search resumes one character after each hit: "aa" in
// "aaa" counts 2. An empty needle matches at every position, giving the text's length plus one.
int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace

AgentProcess::AgentProcess(std::string folder) : m_folder(std::move(folder)) {}

// An object whose Start never reached the launch owns no process, so nothing is stopped.
AgentProcess::~AgentProcess() {
    if (m_process)
        m_process->Stop();
}

bool AgentProcess::Start(std::uint16_t serverPort, const std::string& sessionText,
                         std::string* error) {
    namespace fs = std::filesystem;
    // Also creates m_folder itself when missing. Existing folders are no error; other failures
    // throw, because no error_code overload is used.
    fs::create_directories(m_folder + "/data");
    fs::create_directories(RuntimeFolder());
    WriteTextFile(m_folder + "/utmp", ""); // nobody is logged on
    // The agent binds this port itself only after it starts. A bind failure is caught by the log
    // check at the end of Start.
    m_udpPort = FreeUdpPort();
    IniFile settings;
    settings.WriteInteger("Settings", "Debug", 1);
    settings.WriteInteger("Settings", "UDP Port", m_udpPort);
    settings.WriteString("Server", "Hostname", "127.0.0.1");
    settings.WriteInteger("Server", "Port", serverPort);
    settings.WriteInteger("Intervals", "LogonCheck", 200);
    settings.WriteInteger("Intervals", "Retry", 200);
    settings.WriteInteger("Intervals", "DayCheck", 0);
    // With an empty text the Security section gets no SessionText key at all.
    if (!sessionText.empty())
        settings.WriteString("Security", "SessionText", sessionText);
    const std::string settingsFile = m_folder + "/HoraCli.INI";
    // On a failed save no process is started, and the error text is whatever SaveToFile left in
    // `error`.
    if (!settings.SaveToFile(settingsFile, error))
        return false;
    // The environment entries are NAME=value pairs that keep the agent's data, sockets and login
    // record under m_folder. The output file named here is read back in the failure message below.
    m_process = std::make_unique<BackgroundProcess>(
        std::string(HORALIS_BIN_DIR) + "/HoraCli",
        std::vector<std::string>{"--config", settingsFile}, m_folder + "/agent-output.log",
        std::vector<std::string>{"HORALIS_DATA_ROOT=" + m_folder + "/data",
                                 "HORALIS_RUNTIME_DIR=" + RuntimeFolder(),
                                 "HORALIS_UTMP_FILE=" + m_folder + "/utmp"});
    // A non-positive PID means the launch itself failed. Otherwise this waits up to WaitForLog's
    // default 30 seconds for the run-mode line. The failure text joins the agent's own log and its
    // output file.
    if (m_process->Pid() <= 0 || !WaitForLog("Service entering run mode")) {
        if (error != nullptr)
            *error = "the agent did not start: " + LogText() +
                     ReadTextFile(m_folder + "/agent-output.log");
        return false;
    }
    // The run-mode line alone does not show the UDP port was bound, so the log is also searched
    // for the bind error.
    if (LogText().find("UDP Error Binding") != std::string::npos) {
        if (error != nullptr)
            *error = "the agent could not bind its UDP port: " + LogText();
        return false;
    }
    return true;
}

std::string AgentProcess::LogText() const {
    // This path lies under the data root that Start passes in HORALIS_DATA_ROOT.
    return ReadTextFile(m_folder + "/data/Tellwright/Horalis/HoraCli/HoraCli.log");
}

bool AgentProcess::WaitForLog(const std::string& needle, int count,
                              std::chrono::milliseconds limit) const {
    // Each poll rereads the whole log and counts the needle, so count 2 waits for its second
    // appearance. The result is WaitUntil's: whether the condition held within `limit`.
    return WaitUntil([&] { return CountOf(LogText(), needle) >= count; }, limit);
}

} // namespace horalis::test
