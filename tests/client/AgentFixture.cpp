/*
 * Each agent test gets its own temporary folder holding the data root, the control socket folder,
 * the settings file and a login record file, plus a free UDP port; AgentEnvironment passes these
 * to HoraCli as environment variables. WriteSettings must come before StartAgent, which launches
 * the agent with those settings and waits until its log reports run mode. LogOn then adds a
 * session that the agent's sensor picks up. TearDown stops the agent, the Protector it last
 * reported and the session leader, then kills and reports any process whose command line still
 * names the temporary folder.
 */
#include "AgentFixture.h"

#include "core/FileUtils.h"
#include "core/IniFile.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace horalis::test {
namespace fs = std::filesystem;

void AgentFixture::SetUp() {
    m_temp = std::make_unique<TempFolder>("horalis-agent");
    // The Protector runs as the desktop user and must reach its files.
    ::chmod(m_temp->Path().c_str(), 0755);
    m_dataRoot = m_temp->File("data");
    m_runtimeFolder = m_temp->File("run");
    m_settingsFile = m_temp->File("HoraCli.INI");
    fs::create_directories(m_dataRoot);
    ::chmod(m_dataRoot.c_str(), 0755);
    m_utmp = std::make_unique<UtmpFile>(m_temp->File("utmp"));
    m_udpPort = FreeUdpPort();
    // This process talks to the agent's control socket too.
    ::setenv("HORALIS_RUNTIME_DIR", m_runtimeFolder.c_str(), 1);
    // As root, the desktop user is "nobody"; otherwise it is the test's own user. Later checks
    // compare the Protector's uid with m_userUid.
    const passwd* entry = ::geteuid() == 0 ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    m_user = entry->pw_name;
    m_userUid = static_cast<long>(entry->pw_uid);
}

void AgentFixture::TearDown() {
    // The Protector's pid is taken before the agent stops. The Protector is killed only if it is
    // still alive afterwards.
    const long protector = LastProtectorPid();
    if (m_agent)
        m_agent->Stop();
    // Whatever the agent left running goes now (it should have left nothing).
    if (protector > 0 && ProcessAlive(protector))
        ::kill(static_cast<pid_t>(protector), SIGKILL);
    if (m_leader)
        m_leader->Stop();
    ::unsetenv("HORALIS_RUNTIME_DIR");
    // Nothing started with this test's files (agent, Protector) may outlive it.
    std::error_code error;
    // With the error_code overload, an unreadable /proc skips the sweep instead of throwing.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only entries with all-digit names are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::atol(name.c_str());
        std::string commandLine = ReadTextFile(entry.path() / "cmdline");
        if (commandLine.find(m_temp->Path().string()) != std::string::npos && ProcessAlive(pid)) {
            // cmdline separates arguments with NUL bytes, which are turned into spaces for a
            // readable failure message.
            std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
            ADD_FAILURE() << "process " << pid << " outlived the test: " << commandLine;
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
}

// Fixed values are written first and `extra` lines after them, so an extra line overrides a
// default. For example, {"Retry=20"} sets Intervals Retry to 20, and {"[Server]", "ReadTimeout=2"}
// sets Server ReadTimeout.
void AgentFixture::WriteSettings(const std::string& host, unsigned short port,
                                 const std::vector<std::string>& extra) {
    IniFile settings;
    settings.WriteInteger("Settings", "Debug", 1);
    settings.WriteInteger("Settings", "UDP Port", m_udpPort);
    settings.WriteString("Server", "Hostname", host);
    settings.WriteInteger("Server", "Port", port);
    // Quick paces.
    settings.WriteInteger("Intervals", "LogonCheck", 200);
    settings.WriteInteger("Intervals", "Watchdog", 100);
    settings.WriteInteger("Intervals", "Retry", 200);
    settings.WriteInteger("Intervals", "DayCheck", 0);
    std::string section = "Intervals";
    for (const auto& line : extra) {
        if (!line.empty() && line.front() == '[') {
            // The section is the text between '[' and the first ']', so "[Settings]" gives
            // "Settings".
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const auto equals = line.find('=');
        // A failed ASSERT returns from WriteSettings before the file is saved.
        ASSERT_NE(equals, std::string::npos) << line;
        settings.WriteString(section, line.substr(0, equals), line.substr(equals + 1));
    }
    ASSERT_TRUE(settings.SaveToFile(m_settingsFile));
}

void AgentFixture::StartAgent(const std::vector<std::string>& extraEnvironment) {
    auto environment = AgentEnvironment();
    // Extra entries come after the base ones, as with the LD_PRELOAD and FAKETIME entries.
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    m_agent = std::make_unique<BackgroundProcess>(
        std::string(HORALIS_BIN_DIR) + "/HoraCli",
        std::vector<std::string>{"--config", m_settingsFile}, m_temp->File("agent-output.log"),
        environment);
    ASSERT_GT(m_agent->Pid(), 0);
    // Tests running with Debug=0 have no log, so they cannot use this and start the agent
    // themselves.
    ASSERT_TRUE(WaitForLog("Service entering run mode")) << LogText();
}

std::vector<std::string> AgentFixture::AgentEnvironment() const {
    return {"HORALIS_DATA_ROOT=" + m_dataRoot, "HORALIS_RUNTIME_DIR=" + m_runtimeFolder,
            "HORALIS_UTMP_FILE=" + m_utmp->FileName()};
}

void AgentFixture::LogOn() {
    // env -i clears the inherited environment, so the leader holds only the listed variables,
    // including one the Protector must not inherit.
    m_leader = std::make_unique<BackgroundProcess>(
        "/usr/bin/env",
        std::vector<std::string>{"-i", "XAUTHORITY=/tmp/horalis-test-xauthority",
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/horalis-test-bus",
                                 "SECRET_OF_THE_LEADER=1", "/bin/sleep", "1000"},
        m_temp->File("leader.log"));
    ASSERT_GT(m_leader->Pid(), 0);
    // The login record names the leader once it runs the session's program.
    ASSERT_TRUE(WaitUntil([this] {
        // /proc/PID/environ is read on each poll until XAUTHORITY appears.
        return ReadTextFile("/proc/" + std::to_string(m_leader->Pid()) + "/environ")
                   .find("XAUTHORITY") != std::string::npos;
    }));
    // A real display: the Protector the agent starts watches it.
    if (m_display.Name().empty()) {
        std::string error;
        ASSERT_TRUE(m_display.Start(m_temp->File("display"), &error)) << error;
    }
    m_utmp->LogOn(m_user, m_leader->Pid(), m_display.Name());
}

void AgentFixture::LogOff() {
    // Only the login records are removed. The leader keeps running until TearDown stops it.
    m_utmp->LogOffAll();
}

std::string AgentFixture::OutputFolder() const {
    return m_dataRoot + "/Tellwright/Horalis/HoraCli";
}

std::string AgentFixture::LogText() const {
    return ReadTextFile(OutputFolder() + "/HoraCli.log");
}

bool AgentFixture::WaitForLog(const std::string& needle, int count,
                              std::chrono::milliseconds limit) const {
    // The whole log is read again and counted on each poll, so a count of 2 waits for a second
    // occurrence.
    return WaitUntil([&] { return CountOf(LogText(), needle) >= count; }, limit);
}

long AgentFixture::LastProtectorPid() const {
    const std::string text = LogText();
    const std::string marker = "App Started OK.  ProcessID is: ";
    // rfind picks the latest report, so after a restart this is the newest pid. atol stops at the
    // first non-digit after the marker.
    const auto at = text.rfind(marker);
    if (at == std::string::npos)
        return 0;
    return std::atol(text.c_str() + at + marker.size());
}

} // namespace horalis::test
