// How fast protection comes back, with the real agent and Protector on a
// virtual display (server in this process, templates from memory):
//  1. from a SIGKILL of the Protector (at a random moment) to the new
//     Protector running, and to its first pass, with the usual 5-second
//     watchdog;
//  2. from a SIGSTOP of the Protector (its user freezing it) to the new
//     Protector running, and to its first pass;
//  3. the CPU time of the agent and its Protector, idle in a blocked
//     period with no browser, over --idle-seconds (default 60);
//  4. from a logon with the server unreachable to the first pass of a
//     Protector with the template kept from an earlier logon (the logon
//     sensor looks every 200 ms here; the usual 15 s adds up to 15 s).
// Run: build/bin/agent_recovery_bench [--runs N] [--idle-seconds S]
#include "AgentFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace horalis::test {
namespace {
using namespace std::chrono;

int g_runs = 10;
int g_idleSeconds = 60;

// User and system CPU time of a process so far, in milliseconds.
double CpuMs(long pid) {
    const std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    std::string field;
    for (char c : stat.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // utime and stime are fields 14 and 15 of the whole line.
    if (fields.size() < 13)
        return 0;
    const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Report(const char* what, const std::vector<double>& ms) {
    std::printf("%-58s median %7.0f ms  min %7.0f  max %7.0f  (n=%zu)\n", what, Median(ms),
                ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()),
                ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), ms.size());
}

class AgentRecovery : public AgentFixture {
protected:
    int Passes() const { return CountOf(LogText(), "---> Prot: Checking for Browsers"); }
    // The fixture's settings with the clock check pointed at a port of this
    // machine where nothing answers: there is no outside network here, and
    // no answer can ever move the machine's clock.
    void WriteBenchSettings(std::vector<std::string> extra) {
        extra.push_back("[Server]");
        extra.push_back("TimeServers=127.0.0.1:" + std::to_string(FreeUdpPort()));
        WriteSettings("127.0.0.1", m_server.Port(), extra);
    }
    // `signal` sent to the Protector at a random moment of its pass, as a
    // user would: how long until a new Protector runs, and until its first pass.
    void MeasureRestartAfter(int signal, const char* name) {
        m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 1, "games.example"));
        WriteBenchSettings({"Watchdog=5000", "[Settings]", "Debug=2"});
        StartAgent();
        LogOn();
        ASSERT_TRUE(WaitForLog("---> Prot: Checking for Browsers"));
        std::vector<double> toProcess;
        std::vector<double> toPass;
        for (int run = 0; run < g_runs; ++run) {
            std::this_thread::sleep_for(milliseconds(std::rand() % 5000));
            const long previous = LastProtectorPid();
            const int passes = Passes();
            const auto sent = steady_clock::now();
            ::kill(static_cast<pid_t>(previous), signal);
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const long now = LastProtectorPid();
                    return now != previous && ProcessAlive(now);
                },
                seconds(30)));
            toProcess.push_back(duration<double, std::milli>(steady_clock::now() - sent).count());
            ASSERT_TRUE(WaitUntil([&] { return Passes() > passes; }, seconds(30)));
            toPass.push_back(duration<double, std::milli>(steady_clock::now() - sent).count());
        }
        Report((std::string(name) + " of the Protector -> new Protector running").c_str(),
               toProcess);
        Report((std::string(name) + " of the Protector -> its first pass").c_str(), toPass);
    }

    InProcessServer m_server;
};

TEST_F(AgentRecovery, ProtectorRestartAfterSigkill) {
    MeasureRestartAfter(SIGKILL, "SIGKILL");
}

TEST_F(AgentRecovery, ProtectorRestartAfterSigstop) {
    MeasureRestartAfter(SIGSTOP, "SIGSTOP");
}

TEST_F(AgentRecovery, IdleCpuOfAgentAndProtector) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 1, "games.example"));
    // The usual paces, not the quick ones of the tests.
    WriteBenchSettings({"LogonCheck=15000", "Watchdog=5000", "Retry=300000", "DayCheck=60000"});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils"));
    const long agent = m_agent->Pid();
    const long protector = LastProtectorPid();
    const double agentBefore = CpuMs(agent);
    const double protectorBefore = CpuMs(protector);
    std::this_thread::sleep_for(seconds(g_idleSeconds));
    ASSERT_EQ(LastProtectorPid(), protector);
    const double agentMs = CpuMs(agent) - agentBefore;
    const double protectorMs = CpuMs(protector) - protectorBefore;
    std::printf("idle %d s, blocked period, no browser: agent %.0f ms CPU, Protector %.0f ms CPU "
                "(%.2f ms per minute together)\n",
                g_idleSeconds, agentMs, protectorMs,
                (agentMs + protectorMs) * 60.0 / g_idleSeconds);
}

TEST_F(AgentRecovery, OfflineLogonToFirstPass) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 1, "games.example"));
    WriteBenchSettings({"[Settings]", "Debug=2"});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("---> Prot: Checking for Browsers"));
    m_server.Stop();
    std::vector<double> toPass;
    for (int run = 0; run < std::max(g_runs / 2, 1); ++run) {
        LogOff();
        ASSERT_TRUE(WaitForLog("Logoff detected", run + 1));
        const int passes = Passes();
        const auto logon = steady_clock::now();
        LogOn();
        ASSERT_TRUE(WaitUntil([&] { return Passes() > passes; }, seconds(30)));
        toPass.push_back(duration<double, std::milli>(steady_clock::now() - logon).count());
        ASSERT_NE(LogText().find("Offline: protecting with the last user template"),
                  std::string::npos);
    }
    Report("logon, server unreachable -> first pass (kept template)", toPass);
}

} // namespace
} // namespace horalis::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs")
            horalis::test::g_runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--idle-seconds")
            horalis::test::g_idleSeconds = std::max(1, std::atoi(argv[i + 1]));
    return RUN_ALL_TESTS();
}
