// Protection that never lapses: the real HoraCli and its Protector while the
// server goes away, answers slowly, lies, or is asked to fetch by anyone; and
// agents that are killed.
#include "AgentFixture.h"

#include "client/ClientComms.h"
#include "core/FileUtils.h"
#include "core/IniFile.h"
#include "core/RandomText.h"
#include "core/ThisProduct.h"
#include "net/AgentDatagram.h"
#include "platform/Processes.h"
#include "platform/ServiceControl.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

namespace horalis::test {
namespace {
namespace fs = std::filesystem;
namespace dg = agent_datagram;
using namespace std::chrono_literals;

class AgentProtectionTest : public AgentFixture {
protected:
    // The Protectors of this test's agent folder that run now, whoever started them.
    std::vector<long> Protectors() const {
        return platform::Processes().FindProcesses(
            std::string(HORALIS_BIN_DIR) + "/HoraCli",
            {"/P", "--config", OutputFolder() + "/Protector.INI"});
    }
    bool WaitForNewProtector(long previous) const {
        return WaitUntil([&] {
            const long now = LastProtectorPid();
            return now != previous && ProcessAlive(now);
        });
    }

    InProcessServer m_server;
};

TEST_F(AgentProtectionTest, AFailedFetchLeavesTheWatchdogOn) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 7, "games.example"));
    WriteSettings("127.0.0.1", m_server.Port(), {"RequestSpacing=0"});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7")) << LogText();
    const long first = LastProtectorPid();

    // The server goes away; anyone on the PC asks for a fetch, which fails.
    m_server.Stop();
    EXPECT_TRUE(SendControlAs(m_userUid, ControlFetchTemplateAgain));
    ASSERT_TRUE(WaitForLog("Error fetching details: Cannot establish connection: ")) << LogText();
    ASSERT_TRUE(WaitForLog("The template in force stays: Pupils Revision: 7")) << LogText();
    EXPECT_TRUE(ProcessAlive(first));

    // The desktop user kills the Protector: it comes back with the same template.
    ::kill(static_cast<pid_t>(first), SIGKILL);
    ASSERT_TRUE(WaitForLog("Protector is not running - restarting")) << LogText();
    ASSERT_TRUE(WaitForNewProtector(first)) << LogText();
    EXPECT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7", 2));
}

TEST_F(AgentProtectionTest, ALogonWithTheServerAwayIsProtectedWithTheLastTemplateUntilItAnswers) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 7, "games.example"));
    WriteSettings("127.0.0.1", m_server.Port(), {"Retry=500"});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7")) << LogText();
    struct stat info {};
    ASSERT_EQ(::stat((OutputFolder() + "/Cache").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The PC starts again away from the server; the old Template.hrl is gone
    // too, so what protects comes from the agent's own keeping.
    ASSERT_EQ(m_agent->Stop(), 0);
    LogOff();
    m_server.Stop();
    fs::remove(TemplateFile());
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("Offline: protecting with the last user template of \"" + m_user +
                           "\": Pupils Revision: 7, fetched "))
        << LogText();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7", 2))
        << LogText();
    const long protector = LastProtectorPid();
    EXPECT_TRUE(ProcessAlive(protector));

    // The server is back with a newer template: the same Protector takes it up.
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 8, "games.example"));
    m_server.Restart();
    ASSERT_TRUE(WaitForLog("Saving user template: Pupils Revision: 8")) << LogText();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 8")) << LogText();
    EXPECT_EQ(LastProtectorPid(), protector);
    EXPECT_TRUE(ProcessAlive(protector));
}

TEST_F(AgentProtectionTest, WithNothingKeptTheOfflinePolicyDecides) {
    struct Case {
        const char* policy;
        const char* logged;
        const char* protectedWith; // "" = no Protector
    };
    const Case cases[] = {
        {"cached", "Offline: no template kept for", ""},
        {"open", "Offline: no protection until the server answers (OfflinePolicy open)", ""},
        {"block", "no browsing until the server answers (OfflinePolicy block)",
         "No browsing until the server answers Revision: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        fs::remove(OutputFolder() + "/HoraCli.log");
        WriteSettings("127.0.0.1", FreeTcpPort(), {"[Settings]", std::string("OfflinePolicy=") +
                                                                     c.policy});
        StartAgent();
        LogOn();
        ASSERT_TRUE(WaitForLog(c.logged)) << LogText();
        ASSERT_TRUE(WaitForLog("<<< [Fetch Template complete]")) << LogText();
        if (*c.protectedWith != '\0') {
            EXPECT_TRUE(WaitForLog(std::string("---> Prot: Protecting with template: ") +
                                   c.protectedWith))
                << LogText();
        } else {
            EXPECT_EQ(LogText().find("Launching protector"), std::string::npos);
        }
        ASSERT_EQ(m_agent->Stop(), 0);
        LogOff();
        EXPECT_TRUE(Protectors().empty());
    }
}

TEST_F(AgentProtectionTest, ALogoffDuringAStalledFetchStartsNoProtector) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 7, "games.example"));
    m_server.Hold(true);
    WriteSettings("127.0.0.1", m_server.Port());
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("Communicating with Horalis Server...")) << LogText();
    LogOff();
    ASSERT_TRUE(WaitForLog("Logoff detected")) << LogText();
    m_server.Hold(false);
    ASSERT_TRUE(WaitForLog("<<< [Fetch Template complete]")) << LogText();
    EXPECT_NE(LogText().find("The session this fetch was made for is not at the screen"),
              std::string::npos);
    // Nor later: the watchdog has nothing to watch.
    EXPECT_FALSE(WaitForLog("Launching protector", 1, 2s)) << LogText();
    EXPECT_TRUE(Protectors().empty());
}

TEST_F(AgentProtectionTest, FetchRequestsFromAnyoneAreSpacedAndThePassesGoOn) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 7, "games.example"));
    // Every pass of a blocked moment says so at log level 2.
    WriteSettings("127.0.0.1", m_server.Port(), {"Pass=250", "[Settings]", "Debug=2"});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7")) << LogText();
    const long protector = LastProtectorPid();
    const int fetchesBefore = m_server.Fetches();
    const int passesBefore = CountOf(LogText(), "---> Prot: Checking for Browsers");

    // For 12 s, a request every second from an unprivileged user: by turns a
    // refresh datagram and control code 201; the console's version query is
    // answered all the while.
    UdpPeer console;
    for (int second = 0; second < 12; ++second) {
        if (second % 2 == 0)
            console.Send(dg::BuildRequest(RandomText(64), dg::RefreshCommand), m_udpPort);
        else
            EXPECT_TRUE(SendControlAs(m_userUid, ControlFetchTemplateAgain));
        console.Send(dg::BuildRequest(RandomText(64), dg::VersionQuery), m_udpPort);
        EXPECT_EQ(console.Receive().size(), dg::ReplySize) << "second " << second;
        // Pacing the requests, not waiting for anything.
        std::this_thread::sleep_for(1s);
    }
    const int fetches = m_server.Fetches() - fetchesBefore;
    EXPECT_GE(fetches, 1);
    EXPECT_LE(fetches, 3); // at 0 s and 10 s, and one that may be due as the test ends
    EXPECT_EQ(LastProtectorPid(), protector);
    EXPECT_TRUE(ProcessAlive(protector));
    // About 48 passes at 250 ms; far fewer would mean the Protector was held up.
    EXPECT_GE(CountOf(LogText(), "---> Prot: Checking for Browsers") - passesBefore, 12);
    EXPECT_EQ(CountOf(LogText(), "Launching protector"), 1);
}

TEST_F(AgentProtectionTest, TheSameTemplateLeavesTheProtectorAloneAndAChangedOneIsTakenUp) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 7, "games.example"));
    WriteSettings("127.0.0.1", m_server.Port(), {"RequestSpacing=0"});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7")) << LogText();
    const long protector = LastProtectorPid();

    EXPECT_TRUE(SendServiceControl("", ClientServiceName, ControlFetchTemplateAgain));
    ASSERT_TRUE(
        WaitForLog("Template Pupils Revision: 7 is already in force: the Protector is left alone"))
        << LogText();

    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 8, "games.example"));
    EXPECT_TRUE(SendServiceControl("", ClientServiceName, ControlFetchTemplateAgain));
    ASSERT_TRUE(WaitForLog("The running Protector takes up the new template")) << LogText();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 8")) << LogText();
    EXPECT_EQ(LastProtectorPid(), protector);
    EXPECT_TRUE(ProcessAlive(protector));
    EXPECT_EQ(CountOf(LogText(), "Launching protector"), 1);
}

TEST_F(AgentProtectionTest, AServerThatDoesNotKnowTheSessionTextIsNotBelieved) {
    // Answers the proof with an empty line, then offers an all-open template.
    TTimeTemplate evil = MakeTemplate("Evil", 999, "nothing.example");
    for (int day = 0; day < TTimeTemplate::DayCount; ++day)
        for (int segment = 0; segment < evil.Days(day)->SegmentCount(); ++segment)
            evil.Days(day)->SetAllowed(segment, true);
    ScriptedServer fake([&](ScriptedServer::Peer& peer) {
        peer.Handshake(TClientComms::Greeting, "");
        peer.Line("");
        peer.Read();
        peer.Read();
        peer.Line("OK");
        peer.Line("Y");
        peer.Line("Evil");
        peer.Line("999");
        peer.Read();
        peer.Raw(BlockOf(evil));
        peer.Line("N");
    });
    WriteSettings("127.0.0.1", fake.Port());
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("Error fetching details: Invalid response from Server")) << LogText();
    ASSERT_TRUE(WaitForLog("<<< [Fetch Template complete]"));
    EXPECT_FALSE(fs::exists(TemplateFile()));
    EXPECT_EQ(LogText().find("Saving user template"), std::string::npos);
    EXPECT_EQ(LogText().find("Launching protector"), std::string::npos);
}

TEST_F(AgentProtectionTest, AKilledAgentLeavesNoProtectorBehind) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 7, "games.example"));
    WriteSettings("127.0.0.1", m_server.Port());
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7")) << LogText();
    const long first = LastProtectorPid();

    m_agent->Signal(SIGKILL);
    ASSERT_TRUE(m_agent->WaitForExit(10s));
    ASSERT_TRUE(WaitUntil([&] { return !ProcessAlive(first); }));

    // The agent is back (its supervisor restarts it): one Protector again.
    StartAgent();
    ASSERT_TRUE(WaitForNewProtector(first)) << LogText();
    EXPECT_EQ(Protectors(), std::vector<long>{LastProtectorPid()});
}

TEST_F(AgentProtectionTest, AProtectorLeftByAnEarlierRunIsEnded) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 7, "games.example"));
    WriteSettings("127.0.0.1", m_server.Port());
    LogOn();
    // What an earlier agent left: the template, the Protector's settings,
    // and a Protector running with them.
    ASSERT_TRUE(MakeTemplate("Old", 1, "games.example").SaveToFile(TemplateFile()));
    ASSERT_TRUE(WriteFileAtomically(OutputFolder() + "/Protector.INI", ReadTextFile(m_settingsFile)));
    BackgroundProcess stray(std::string(HORALIS_BIN_DIR) + "/HoraCli",
                            {"/P", "--config", OutputFolder() + "/Protector.INI"},
                            m_temp->File("stray.log"),
                            {"DISPLAY=" + m_display.Name(), "HORALIS_DATA_ROOT=" + m_dataRoot});
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Old Revision: 1")) << LogText();

    StartAgent();
    ASSERT_TRUE(WaitForLog("Ending a Protector left by an earlier run of the service: PID " +
                           std::to_string(stray.Pid())))
        << LogText();
    EXPECT_TRUE(WaitUntil([&] { return !stray.Running(); }));
    // The agent's own Protector for the session is the only one.
    ASSERT_TRUE(WaitForLog("App Started OK.  ProcessID is: ")) << LogText();
    EXPECT_TRUE(WaitUntil([&] { return Protectors() == std::vector<long>{LastProtectorPid()}; }));
}

} // namespace
} // namespace horalis::test
