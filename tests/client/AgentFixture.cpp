#include "AgentFixture.h"

#include "core/FileUtils.h"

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
    const passwd* entry = ::geteuid() == 0 ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    m_user = entry->pw_name;
    m_userUid = static_cast<long>(entry->pw_uid);
}

void AgentFixture::TearDown() {
    const long protector = LastProtectorPid();
    if (m_agent)
        m_agent->Stop();
    // Whatever the agent left running goes now (it should have left nothing).
    if (protector > 0 && ProcessAlive(protector))
        ::kill(static_cast<pid_t>(protector), SIGKILL);
    if (m_leader)
        m_leader->Stop();
    ::unsetenv("HORALIS_RUNTIME_DIR");
}

void AgentFixture::WriteSettings(const std::string& host, unsigned short port,
                                 const std::vector<std::string>& extra) {
    std::string text = "[Settings]\nDebug=1\nUDP Port=" + std::to_string(m_udpPort) +
                       "\n[Server]\nHostname=" + host + "\nPort=" + std::to_string(port) +
                       "\n[Intervals]\n";
    // Quick paces, unless the test sets its own.
    for (const std::string line : {"LogonCheck=200", "Watchdog=100", "Retry=200", "DayCheck=0"}) {
        const std::string key = line.substr(0, line.find('=') + 1);
        const bool overridden = std::any_of(
            extra.begin(), extra.end(), [&](const std::string& e) { return e.rfind(key, 0) == 0; });
        if (!overridden)
            text += line + "\n";
    }
    for (const auto& line : extra)
        text += line + "\n";
    ASSERT_TRUE(WriteFileAtomically(m_settingsFile, text));
}

void AgentFixture::StartAgent() {
    m_agent =
        std::make_unique<BackgroundProcess>(std::string(HORALIS_BIN_DIR) + "/HoraCli",
                                            std::vector<std::string>{"--config", m_settingsFile},
                                            AgentEnvironment(), m_temp->Path().string());
    ASSERT_GT(m_agent->Pid(), 0);
    ASSERT_TRUE(WaitForLog("Service entering run mode")) << LogText();
}

std::vector<std::string> AgentFixture::AgentEnvironment() const {
    return {"HORALIS_DATA_ROOT=" + m_dataRoot, "HORALIS_RUNTIME_DIR=" + m_runtimeFolder,
            "HORALIS_UTMP_FILE=" + m_utmp->FileName()};
}

void AgentFixture::LogOn() {
    m_leader = std::make_unique<BackgroundProcess>(
        "/usr/bin/env",
        std::vector<std::string>{"-i", "XAUTHORITY=/tmp/horalis-test-xauthority",
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/horalis-test-bus",
                                 "SECRET_OF_THE_LEADER=1", "/bin/sleep", "1000"},
        std::vector<std::string>{}, m_temp->Path().string());
    ASSERT_GT(m_leader->Pid(), 0);
    // The login record names the leader once it runs the session's program.
    ASSERT_TRUE(WaitUntil([this] {
        return ReadTextFile("/proc/" + std::to_string(m_leader->Pid()) + "/environ")
                   .find("XAUTHORITY") != std::string::npos;
    }));
    m_utmp->LogOn(m_user, m_leader->Pid(), ":7");
}

void AgentFixture::LogOff() {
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
    return WaitUntil([&] { return CountOf(LogText(), needle) >= count; }, limit);
}

long AgentFixture::LastProtectorPid() const {
    const std::string text = LogText();
    const std::string marker = "App Started OK.  ProcessID is: ";
    const auto at = text.rfind(marker);
    if (at == std::string::npos)
        return 0;
    return std::atol(text.c_str() + at + marker.size());
}

} // namespace horalis::test
