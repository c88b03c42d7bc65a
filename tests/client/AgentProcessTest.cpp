// The real HoraCli program against the real template server code (session
// handler and listener, run in this process with templates from memory),
// with a login record file of the test's own as the session source.
#include "AgentFixture.h"

#include "client/HoraClient.h"
#include "core/FileUtils.h"
#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "net/AgentDatagram.h"
#include "platform/NetworkIdentity.h"
#include "platform/ServiceControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace horalis::test {
namespace {
namespace fs = std::filesystem;
namespace dg = agent_datagram;

bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The log up to the `nth` (from 1) occurrence of `needle`; all of it when
// there are fewer.
std::string LogBefore(const std::string& log, const std::string& needle, int nth) {
    std::size_t at = 0;
    for (int i = 0; i < nth; ++i) {
        at = log.find(needle, i == 0 ? 0 : at + 1);
        if (at == std::string::npos)
            return log;
    }
    return log.substr(0, at);
}

class AgentProcessTest : public AgentFixture {
protected:
    InProcessServer m_server;
};

TEST_F(AgentProcessTest, LogonFetchesTheUserTemplateAndStartsTheProtectorAsTheUser) {
    const TTimeTemplate user = MakeTemplate("Pupils", 7, "games.example");
    m_server.SetUserTemplate(m_user, user);
    m_server.SetPCTemplate(GetComputerFQDN(), MakeTemplate("Library PC", 3, "video.example"));
    WriteSettings("127.0.0.1", m_server.Port());
    StartAgent();
    LogOn();

    ASSERT_TRUE(WaitForLog("App Started OK.  ProcessID is: ")) << LogText();
    const std::string log = LogText();
    EXPECT_NE(log.find("Logon detected"), std::string::npos);
    EXPECT_NE(log.find("   User is: \"" + m_user + "\""), std::string::npos);
    EXPECT_NE(log.find("   PC is: \"" + GetComputerFQDN() + "\""), std::string::npos);
    EXPECT_NE(log.find("A user template is available"), std::string::npos);
    EXPECT_NE(log.find("A PC template is available"), std::string::npos);
    EXPECT_NE(log.find("Saving user template: Pupils Revision: 7"), std::string::npos);
    EXPECT_EQ(log.find("Saving PC template"), std::string::npos);
    // Byte for byte the stream the server sent; readable by all, written by
    // the agent only.
    EXPECT_EQ(ReadTextFile(TemplateFile()), StreamOf(user));
    struct stat info {};
    ASSERT_EQ(::stat(TemplateFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(OutputFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0022, 0u);
    // The Protector's settings carry no secret.
    const std::string protectorSettings = ReadTextFile(OutputFolder() + "/Protector.INI");
    EXPECT_NE(protectorSettings.find("Hostname=127.0.0.1"), std::string::npos);
    EXPECT_EQ(protectorSettings.find("Security"), std::string::npos);

    const long protector = LastProtectorPid();
    ASSERT_TRUE(ProcessAlive(protector));
    EXPECT_EQ(ProcessUid(protector), m_userUid);
    const auto environment = ProcessEnvironment(protector);
    EXPECT_TRUE(Contains(environment, "DISPLAY=" + m_display.Name()));
    EXPECT_TRUE(Contains(environment, "XAUTHORITY=/tmp/horalis-test-xauthority"));
    EXPECT_TRUE(Contains(environment, "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/horalis-test-bus"));
    EXPECT_TRUE(Contains(environment, "USER=" + m_user));
    EXPECT_TRUE(Contains(environment, "HORALIS_DATA_ROOT=" + m_dataRoot));
    EXPECT_FALSE(Contains(environment, "SECRET_OF_THE_LEADER=1"));
    // The Protector writes to the shared log as the desktop user.
    EXPECT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7")) << LogText();
    // Nothing of the agent's (its sockets, pipes, files) was inherited; both
    // keep the shared log open, each its own.
    const auto agentOwn = ProcessDescriptors(m_agent->Pid());
    const std::string sharedLog = OutputFolder() + "/HoraCli.log";
    for (const auto& target : ProcessDescriptors(protector)) {
        if (target.rfind("anon_inode:", 0) != 0 && target != "/dev/null" && target != sharedLog) {
            EXPECT_FALSE(Contains(agentOwn, target)) << target;
        }
    }
    // A close request is refused while the session goes on.
    ::kill(static_cast<pid_t>(protector), SIGTERM);
    EXPECT_TRUE(WaitForLog("---> Prot: CloseQuery...Blocked")) << LogText();
    EXPECT_TRUE(ProcessAlive(protector));

    // Stop: the Protector goes with the agent, refusing to close until killed.
    EXPECT_EQ(m_agent->Stop(), 0);
    EXPECT_FALSE(ProcessAlive(protector));
    const std::string finalLog = LogText();
    EXPECT_NE(finalLog.find("Located Protector on PID: "), std::string::npos);
    EXPECT_NE(finalLog.find("The Protector was killed"), std::string::npos);
    EXPECT_NE(finalLog.find("Service Stopping"), std::string::npos);
}

TEST_F(AgentProcessTest, AUserAlreadyLoggedOnAtStartIsFetchedOnce) {
    m_server.SetPCTemplate(GetComputerFQDN(), MakeTemplate("Library PC", 3, "video.example"));
    WriteSettings("127.0.0.1", m_server.Port());
    LogOn();
    StartAgent();
    ASSERT_TRUE(WaitForLog("<<< [Fetch Template complete]")) << LogText();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Library PC Revision: 3"))
        << LogText();
    EXPECT_EQ(ReadTextFile(TemplateFile()),
              StreamOf(MakeTemplate("Library PC", 3, "video.example")));
    EXPECT_EQ(m_server.Fetches(), 1);
    // The sensor's checks (every 200 ms here) do not take the session that was
    // already there for a second logon: a logoff and a new logon, seen by two
    // later checks, are the next changes it reports.
    LogOff();
    ASSERT_TRUE(WaitForLog("Logoff detected")) << LogText();
    LogOn();
    ASSERT_TRUE(WaitForLog("Logon detected", 2)) << LogText();
    const std::string log = LogBefore(LogText(), "Logoff detected", 1);
    EXPECT_NE(log.find("A user is already logged on"), std::string::npos);
    EXPECT_EQ(CountOf(log, "Logon detected"), 1) << log;
    EXPECT_EQ(CountOf(log, ">>> [Fetch Template called]"), 1);
    EXPECT_EQ(CountOf(log, "Launching protector"), 1);
    EXPECT_NE(log.find("No specific user template exists for this user"), std::string::npos);
    EXPECT_NE(log.find("Saving PC template: Library PC Revision: 3"), std::string::npos);
}

TEST_F(AgentProcessTest, NoTemplateMeansNoProtectionAndKeepsTheOldFile) {
    WriteSettings("127.0.0.1", m_server.Port());
    fs::create_directories(OutputFolder());
    ASSERT_TRUE(WriteFileAtomically(TemplateFile(), "an older template"));
    // Left open to the desktop user by someone: the agent takes it back.
    ::chmod(TemplateFile().c_str(), 0666);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(TemplateFile().c_str(), static_cast<uid_t>(m_userUid), 0), 0);
    }
    StartAgent();
    struct stat info {};
    ASSERT_EQ(::stat(TemplateFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    LogOn();
    ASSERT_TRUE(WaitForLog("No protection necessary")) << LogText();
    ASSERT_TRUE(WaitForLog("<<< [Fetch Template complete]"));
    const std::string log = LogText();
    EXPECT_NE(log.find("No specific PC template exists for this PC"), std::string::npos);
    EXPECT_EQ(log.find("Launching protector"), std::string::npos);
    EXPECT_EQ(ReadTextFile(TemplateFile()), "an older template");
}

TEST_F(AgentProcessTest, ServerDownRetriesUpToTheAttemptLimitAndRefrStartsAgain) {
    WriteSettings("127.0.0.1", FreeTcpPort(), {"Retry=20"});
    StartAgent();
    LogOn();
    const std::string failure = "Error fetching details: Cannot establish connection: ";
    ASSERT_TRUE(WaitForLog(failure, 60, std::chrono::seconds(60))) << LogText();
    ASSERT_TRUE(WaitForLog("<<< [Fetch Template complete]", 60));
    // The 60th failure starts no timer: no 61st attempt comes before a
    // logoff and a new logon, which two checks of the sensor see at least a
    // check period (10 times the retry pace) apart.
    LogOff();
    ASSERT_TRUE(WaitForLog("Logoff detected")) << LogText();
    LogOn();
    ASSERT_TRUE(WaitForLog("Logon detected", 2)) << LogText();
    const std::string log = LogBefore(LogText(), "Logon detected", 2);
    EXPECT_EQ(CountOf(log, ">>> [Fetch Template called]"), 60);
    EXPECT_EQ(CountOf(log, failure), 60);
    EXPECT_EQ(CountOf(log, "Starting the retry timer"), 59);
    EXPECT_EQ(CountOf(log, "Retry Connecting to Server..."), 59);
    // The new logon starts the attempts over.
    ASSERT_TRUE(WaitForLog(failure, 120, std::chrono::seconds(60))) << LogText();
    ASSERT_TRUE(WaitForLog("<<< [Fetch Template complete]", 120));

    // A version query resets the count without fetching; a refresh request
    // fetches again, and the retries start over.
    UdpPeer console;
    console.Send(dg::BuildRequest(RandomText(64), "0cAc"), m_udpPort);
    ASSERT_EQ(console.Receive().size(), dg::ReplySize);
    console.Send(dg::BuildRequest(RandomText(64), "Refr"), m_udpPort);
    ASSERT_TRUE(WaitForLog("Refresh Headers Validate"));
    ASSERT_TRUE(WaitForLog(failure, 122)) << LogText();
    EXPECT_GE(CountOf(LogText(), "Starting the retry timer"), 120);
}

TEST_F(AgentProcessTest, AStalledServerIsGivenUpAfterTheReadLimitWhileUdpIsStillAnswered) {
    // Accepts and then says nothing.
    SilentListener server;
    ASSERT_NE(server.Port(), 0);
    WriteSettings("127.0.0.1", server.Port(), {"[Server]", "ReadTimeout=2"});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("Communicating with Horalis Server..."));
    // The loop is free during the conversation.
    UdpPeer console;
    const std::string challenge = RandomText(64);
    console.Send(dg::BuildRequest(challenge, "0cAc"), m_udpPort);
    EXPECT_EQ(console.Receive().size(), dg::ReplySize);
    // A refresh meanwhile finds the fetch in progress.
    console.Send(dg::BuildRequest(RandomText(64), "Refr"), m_udpPort);
    EXPECT_TRUE(WaitForLog("Already attempting to fetch a template"));
    EXPECT_EQ(LogText().find("Error fetching details"), std::string::npos);
    ASSERT_TRUE(WaitForLog("Error fetching details: FAIL: Time limit reached")) << LogText();
    EXPECT_TRUE(WaitForLog("Starting the retry timer"));
    // The refresh is not lost: it is served once the stalled fetch is over.
    EXPECT_TRUE(WaitForLog("Fetching again for a request made during the last fetch"));
}

TEST_F(AgentProcessTest, ALogonDuringAFetchIsServedAfterIt) {
    SilentListener server;
    ASSERT_NE(server.Port(), 0);
    WriteSettings("127.0.0.1", server.Port(), {"[Server]", "ReadTimeout=2"});
    StartAgent();
    // A fetch for nobody in particular stalls; meanwhile a user logs on.
    EXPECT_TRUE(SendServiceControl("", "HoraClient", ControlFetchTemplateAgain));
    ASSERT_TRUE(WaitForLog("Communicating with Horalis Server..."));
    LogOn();
    ASSERT_TRUE(WaitForLog("Logon detected")) << LogText();
    EXPECT_TRUE(WaitForLog("Already attempting to fetch a template"));
    ASSERT_TRUE(WaitForLog("Fetching again for a request made during the last fetch")) << LogText();
    EXPECT_TRUE(WaitForLog("   User is: \"" + m_user + "\""));
}

TEST_F(AgentProcessTest, AStopDuringAStalledFetchEndsTheAgentAtOnce) {
    SilentListener server;
    ASSERT_NE(server.Port(), 0);
    WriteSettings("127.0.0.1", server.Port(), {"[Server]", "ReadTimeout=600"});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("Communicating with Horalis Server..."));
    EXPECT_EQ(m_agent->Stop(std::chrono::seconds(10)), 0);
    EXPECT_NE(LogText().find("Service Stopping"), std::string::npos);
}

TEST_F(AgentProcessTest, VersionQueriesAreAnsweredOnlyWhenTheHeaderValidates) {
    WriteSettings("127.0.0.1", m_server.Port());
    StartAgent();
    UdpPeer console;

    struct Case {
        const char* what;
        std::string datagram;
    };
    std::string wrongMagic = dg::BuildRequest(RandomText(64), "0cAc");
    wrongMagic[1] = 'h';
    std::string longCommand = dg::BuildRequest(RandomText(64), "0cAc");
    longCommand[73] = 5;
    const std::vector<Case> rejected = {
        {"77 bytes", dg::BuildRequest(RandomText(64), "0cAc").substr(0, 77)},
        {"wrong magic", wrongMagic},
        {"command of length 5", longCommand},
        {"unknown command", dg::BuildRequest(RandomText(64), "Stop")},
    };
    int rejections = 0;
    for (const auto& c : rejected) {
        console.Send(c.datagram, m_udpPort);
        ASSERT_TRUE(WaitForLog("The header does not validate", ++rejections)) << c.what;
    }
    // Nothing was sent back: the first reply is that to the valid query.
    for (const std::string& challenge : {RandomText(64), std::string()}) {
        console.Send(dg::BuildRequest(challenge, "0cAc"), m_udpPort);
        const std::string reply = console.Receive();
        ASSERT_EQ(reply.size(), dg::ReplySize) << "challenge \"" << challenge << "\"";
        const dg::Reply parsed = dg::ParseReply(reply);
        ASSERT_TRUE(parsed.valid);
        EXPECT_EQ(parsed.tag, "1dBd");
        EXPECT_EQ(parsed.challenge.size(), 64u);
        const std::string key = SHA1Hex(DefaultSessionText + parsed.challenge + challenge);
        EXPECT_EQ(DecipherText(parsed.answer, key), std::string("VER: ") + HORALIS_VERSION);
    }
    // The reply leaves before its last log line is written.
    ASSERT_TRUE(WaitForLog("Response Sent", 2));
    const std::string log = LogText();
    EXPECT_NE(log.find("Loading 77 bytes"), std::string::npos);
    EXPECT_EQ(CountOf(log, "Headers Validate"), 2);
    EXPECT_EQ(CountOf(log, "Response Sent"), 2);
}

TEST_F(AgentProcessTest, ASiteSessionTextKeysTheAnswersAndMustStayPrivate) {
    WriteSettings("127.0.0.1", m_server.Port(), {"[Security]", "SessionText=Our own proof text"});
    ::chmod(m_settingsFile.c_str(), 0644);
    StartAgent();
    EXPECT_NE(LogText().find("Warning: " + m_settingsFile + " holds the session text"),
              std::string::npos);
    UdpPeer console;
    const std::string challenge = RandomText(64);
    console.Send(dg::BuildRequest(challenge, "0cAc"), m_udpPort);
    const dg::Reply reply = dg::ParseReply(console.Receive());
    ASSERT_TRUE(reply.valid);
    EXPECT_EQ(
        DecipherText(reply.answer, SHA1Hex("Our own proof text" + reply.challenge + challenge)),
        std::string("VER: ") + HORALIS_VERSION);
    EXPECT_NE(DecipherText(reply.answer, SHA1Hex(DefaultSessionText + reply.challenge + challenge)),
              std::string("VER: ") + HORALIS_VERSION);
}

TEST_F(AgentProcessTest, ANewDayFetchesAgainForAUserStillLoggedOn) {
    // The clock shifter is loaded into the agent itself, so the process the
    // test stops is the agent.
    const std::string shifter = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!fs::exists(shifter))
        GTEST_SKIP() << "libfaketime is not installed";
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 1, "games.example"));
    WriteSettings("127.0.0.1", m_server.Port(), {"DayCheck=100"});
    LogOn();
    // A Monday evening, seconds before midnight; timers keep the real pace.
    StartAgent({"LD_PRELOAD=" + shifter, "FAKETIME=@2026-12-14 23:59:52",
                "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    ASSERT_TRUE(WaitForLog("New day: Tuesday")) << LogText();
    ASSERT_TRUE(WaitForLog("Saving user template: Pupils Revision: 1", 2)) << LogText();
    // Once a day only.
    EXPECT_EQ(CountOf(LogText(), "New day: "), 1);
}

TEST_F(AgentProcessTest, TheWatchdogRestartsAProtectorThatHasGone) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 1, "games.example"));
    WriteSettings("127.0.0.1", m_server.Port());
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("App Started OK.  ProcessID is: ")) << LogText();
    const long first = LastProtectorPid();
    ASSERT_TRUE(ProcessAlive(first));
    ::kill(static_cast<pid_t>(first), SIGKILL);
    ASSERT_TRUE(WaitForLog("Protector is not running - restarting")) << LogText();
    ASSERT_TRUE(WaitUntil([&] {
        const long next = LastProtectorPid();
        return next != first && ProcessAlive(next);
    })) << LogText();
}

TEST_F(AgentProcessTest, SessionEndNoticeFromTheProtectorDelaysTheRestart) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 1, "games.example"));
    WriteSettings("127.0.0.1", m_server.Port(), {"SessionEndingDelay=5000"});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: ")) << LogText();
    const long first = LastProtectorPid();

    // Anyone else is refused: the notice would switch protection off for a while.
    if (::geteuid() == 0) {
        EXPECT_FALSE(SendControlAs(m_userUid, ControlSessionEnding));
        EXPECT_TRUE(WaitForLog("Session end notice refused from process"));
    }

    // The session ends: the Protector itself sends code 203 and exits.
    ::kill(static_cast<pid_t>(first), SIGHUP);
    ASSERT_TRUE(WaitForLog("---> Prot: Communicating with Client Service")) << LogText();
    ASSERT_TRUE(WaitForLog("Protector is not running - Delaying restart")) << LogText();
    EXPECT_EQ(LogText().find("Protector is not running - restarting"), std::string::npos);
    // After the delay, with the session still there, it comes back.
    ASSERT_TRUE(WaitForLog("Protector is not running - restarting")) << LogText();
    ASSERT_TRUE(WaitUntil([&] { return LastProtectorPid() != first; }));
}

TEST_F(AgentProcessTest, ReloadCodeFetchesAgainFromAnyLocalUser) {
    m_server.SetUserTemplate("Unknown User", MakeTemplate("Nobody's", 1, "games.example"));
    m_server.SetPCTemplate(GetComputerFQDN(), MakeTemplate("Library PC", 3, "video.example"));
    WriteSettings("127.0.0.1", m_server.Port(), {"RequestSpacing=0"});
    StartAgent();
    // Nobody is logged on: the fetch runs all the same, as "Unknown User";
    // the template is kept, but there is no session to protect.
    EXPECT_TRUE(SendServiceControl("", "HoraClient", ControlFetchTemplateAgain));
    ASSERT_TRUE(WaitForLog("<<< [Fetch Template complete]")) << LogText();
    std::string log = LogText();
    EXPECT_NE(log.find("Reload command received"), std::string::npos);
    EXPECT_NE(log.find("   Cannot determine Username"), std::string::npos);
    EXPECT_NE(log.find("A user template is available"), std::string::npos);
    EXPECT_NE(log.find("The session this fetch was made for is not at the screen"),
              std::string::npos);
    EXPECT_EQ(log.find("Launching protector"), std::string::npos);
    EXPECT_FALSE(fs::exists(TemplateFile()));
    EXPECT_EQ(m_server.Fetches(), 1);

    EXPECT_TRUE(SendControlAs(m_userUid, ControlFetchTemplateAgain));
    ASSERT_TRUE(WaitForLog("<<< [Fetch Template complete]", 2)) << LogText();
    EXPECT_EQ(CountOf(LogText(), "Reload command received"), 2);
    // Other codes are refused.
    EXPECT_FALSE(SendServiceControl("", "HoraClient", 202));
}

TEST_F(AgentProcessTest, ClockChecksAreRunOnlyForTheProtectorOrRoot) {
    // A time server that never answers: the machine's clock stays untouched.
    WriteSettings("127.0.0.1", m_server.Port(),
                  {"[Server]", "TimeServers=127.0.0.1:" + std::to_string(FreeUdpPort())});
    StartAgent();
    if (::geteuid() == 0) {
        EXPECT_FALSE(SendControlAs(m_userUid, ControlCheckClock));
    }
    EXPECT_TRUE(SendServiceControl("", "HoraClient", ControlCheckClock));
    ASSERT_TRUE(WaitForLog("No time server answered; the clock is left as it is")) << LogText();
    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "Clock check requested by the Protector"), 1);
    EXPECT_NE(log.find("   Checking server: 127.0.0.1"), std::string::npos);
    EXPECT_EQ(log.find("Clock Adjusted"), std::string::npos);
}

TEST_F(AgentProcessTest, LogoffStopsTheProtector) {
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 1, "games.example"));
    WriteSettings("127.0.0.1", m_server.Port());
    StartAgent();
    LogOn();
    // Once the Protector watches its session (before that a close request
    // simply ends it).
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: ")) << LogText();
    const long protector = LastProtectorPid();
    LogOff();
    ASSERT_TRUE(WaitForLog("Logoff detected")) << LogText();
    // The display is still there, so the Protector refuses to close until killed.
    ASSERT_TRUE(WaitForLog("The Protector was killed")) << LogText();
    EXPECT_FALSE(ProcessAlive(protector));
    // The watchdog is off: nothing is restarted.
    EXPECT_EQ(LogText().find("Protector is not running"), std::string::npos);
}

} // namespace
} // namespace horalis::test
