// The program's entry and switches, its debug log, and its start-up failures,
// with the real HoraCli program.
#include "AgentFixture.h"

#include "core/FileUtils.h"
#include "platform/ServiceControl.h"
#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace horalis::test {
namespace {
namespace fs = std::filesystem;

// Every test runs the built binary, both through Run and when starting it in the background.
const std::string Program = std::string(HORALIS_BIN_DIR) + "/HoraCli";

// Adds a runner for switches that make the program end, on top of the fixture's long-running
// agent.
class AgentEntryProcessTest : public AgentFixture {
protected:
    // Runs HoraCli to its end in the temporary folder. HORALIS_UNIT_DIR points at "units" there,
    // so /install and /uninstall write and remove their service unit in that folder and never in
    // the system's.
    RunResult Run(const std::vector<std::string>& args) {
        auto environment = AgentEnvironment();
        environment.push_back("HORALIS_UNIT_DIR=" + m_temp->File("units"));
        return RunProgram(Program, args, m_temp->Path().string(), environment);
    }
};

TEST_F(AgentEntryProcessTest, DebugAndInstall9xDoNothingInAnyLetterCase) {
    WriteSettings("127.0.0.1", 1);
    // The switches are matched without regard to letter case or to a "/" or "-" prefix. Each one
    // must exit with 0 and write nothing at all.
    for (const std::string switchText :
         {"/DEBUG", "/debug", "-Debug", "/INSTALL9X", "/install9x"}) {
        const RunResult result = Run({switchText, "--config", m_settingsFile});
        EXPECT_EQ(result.status, 0) << switchText;
        EXPECT_EQ(result.out + result.err, "") << switchText;
    }
    // OutputFolder lies under data/Tellwright, so this checks that no debug log was begun. The
    // next check shows that no unit folder was made either.
    EXPECT_FALSE(fs::exists(m_dataRoot + "/Tellwright"));
    EXPECT_FALSE(fs::exists(m_temp->File("units")));
}

TEST_F(AgentEntryProcessTest, VersionAndUnknownArguments) {
    const RunResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("HoraCli ") + HORALIS_VERSION + "\n");
    // An unknown switch gives status 2, which sets it apart from the status 1 given for refused
    // actions such as a second install.
    EXPECT_EQ(Run({"/frobnicate"}).status, 2);
}

TEST_F(AgentEntryProcessTest, InstallWritesTheUnitOnceAndUninstallRemovesIt) {
    WriteSettings("127.0.0.1", 1);
    const std::string unit = m_temp->File("units") + "/HoraClient.service";
    RunResult result = Run({"--config", m_settingsFile, "/install"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::string text = ReadTextFile(unit);
    EXPECT_NE(text.find("Type=notify"), std::string::npos);
    // The unit must start the canonical binary path and pass the settings file back, with each
    // argument quoted.
    EXPECT_NE(text.find("ExecStart=\"" + fs::canonical(Program).string() + "\" \"--config\" \"" +
                        m_settingsFile + "\""),
              std::string::npos)
        << text;
    // Installed and not running: a second install is cancelled.
    ASSERT_TRUE(WriteFileAtomically(unit, "changed by hand\n"));
    // With the unit installed and not running, a second install is refused with status 1. The
    // hand-edited text must survive, which shows nothing was rewritten.
    result = Run({"--config", m_settingsFile, "/INSTALL"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("already installed"), std::string::npos) << result.err;
    EXPECT_EQ(ReadTextFile(unit), "changed by hand\n");
    // Reinstall replaces it.
    ASSERT_EQ(Run({"--config", m_settingsFile, "/reinstall"}).status, 0);
    EXPECT_NE(ReadTextFile(unit).find("Type=notify"), std::string::npos);

    ASSERT_EQ(Run({"/uninstall"}).status, 0);
    EXPECT_FALSE(fs::exists(unit));
    // Once the unit is gone, uninstalling again fails with status 1.
    result = Run({"/uninstall"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not installed"), std::string::npos) << result.err;
}

TEST_F(AgentEntryProcessTest, SettingsThatCannotBeUsedKeepTheAgentFromStarting) {
    struct Case {
        unsigned short port;
        std::vector<std::string> extra;
        std::string expected;
    };
    // Each case writes one value the agent cannot use. Port 0 is below the range of 1 to 65535.
    // The Watchdog message is checked only up to "to", so its upper bound is not tested.
    const std::vector<Case> cases = {
        {0, {}, "[Server] Port=0: not a number from 1 to 65535"},
        {1,
         {"[Settings]", "OfflinePolicy=sometimes"},
         "[Settings] OfflinePolicy=sometimes: not one of cached, open, block"},
        {1, {"[Intervals]", "Watchdog=fast"}, "[Intervals] Watchdog=fast: not a number from 10 to"},
        {1, {"[Settings]", "LogGroup=-wheel"}, "[Settings] LogGroup=-wheel: not a group name"},
        {1, {"[Settings]", "LogGroup=a/b"}, "[Settings] LogGroup=a/b: not a group name"},
    };
    for (const auto& c : cases) {
        WriteSettings("127.0.0.1", c.port, c.extra);
        const RunResult result = Run({"--config", m_settingsFile});
        EXPECT_EQ(result.status, 1) << c.expected;
        // Every message names the settings file and a line before the section, key and value.
        EXPECT_NE(result.err.find("HoraCli: Error: " + m_settingsFile + ", line "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    }
    // A settings file named on the command line must be there.
    const RunResult missing = Run({"--config", m_temp->File("missing.INI")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find(m_temp->File("missing.INI") + ": no such file"), std::string::npos)
        << missing.err;
}

TEST_F(AgentEntryProcessTest, HangupReadsTheSettingsAgainAndABadValueChangesNothing) {
    WriteSettings("127.0.0.1", 1);
    StartAgent();
    ASSERT_NE(::kill(m_agent->Pid(), SIGHUP), -1);
    EXPECT_TRUE(WaitUntil([&] {
        return LogText().find("Settings read again from " + m_settingsFile) != std::string::npos;
    }));
    // ReadTimeout=0 lies below its range of 1 to 3600. After SIGHUP the agent must log the
    // refusal, keep its old settings and stay up.
    WriteSettings("127.0.0.1", 1, {"[Server]", "ReadTimeout=0"});
    ASSERT_NE(::kill(m_agent->Pid(), SIGHUP), -1);
    EXPECT_TRUE(WaitUntil([&] {
        return LogText().find("Settings not changed: " + m_settingsFile) != std::string::npos;
    }));
    EXPECT_NE(LogText().find("[Server] ReadTimeout=0: not a number from 1 to 3600"),
              std::string::npos);
    EXPECT_TRUE(m_agent->Running());
    // /status is run as a separate process. It reaches the agent through the control socket folder
    // that both share through HORALIS_RUNTIME_DIR.
    const RunResult status = Run({"/status"});
    EXPECT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_EQ(status.out, "HoraClient: 3 running\n");
}

TEST_F(AgentEntryProcessTest, ASecondAgentIsRefusedWhileTheFirstAnswers) {
    WriteSettings("127.0.0.1", 1);
    StartAgent();
    // The second instance fails with status 1, and the first must still be running afterwards.
    const RunResult second = Run({"--config", m_settingsFile});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
    EXPECT_TRUE(m_agent->Running());
}

TEST_F(AgentEntryProcessTest, AUdpPortInUseIsLoggedAndTheAgentServesOn) {
    const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(m_udpPort);
    // Taking the agent's UDP port first makes the agent's own bind fail. The agent must log this
    // and keep serving.
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    WriteSettings("127.0.0.1", 1);
    StartAgent();
    EXPECT_NE(LogText().find("UDP Error Binding to Port " + std::to_string(m_udpPort)),
              std::string::npos);
    EXPECT_TRUE(m_agent->Running());
    ::close(taken);
}

TEST_F(AgentEntryProcessTest, TheLogHasItsFormatsAndIsOpenToTheDesktopUserForAppending) {
    // Without its group (as here) the log is open to all; AgentLogProcessTest
    // tries it with one.
    WriteSettings("127.0.0.1", 1,
                  {"[Settings]", "LogGroup=hrl-no-such-group-" + std::to_string(::getpid())});
    StartAgent();
    const std::string log = LogText();
    // A new file starts with the header block, once.
    const std::regex header("^={67}\n"
                            "HoraCli - [^\n]+ -  Version " HORALIS_VERSION "\n"
                            "HoraCli - [^\n]+ - Running on: [^\n]+\n"
                            "HoraCli - [^\n]+ - Service Starting\n");
    EXPECT_TRUE(std::regex_search(log, header)) << log;
    // The 67-character separator appears only once, so the header is written just once, when the
    // file is new.
    EXPECT_EQ(CountOf(log, std::string(67, '=')), 1);
    struct stat info {};
    ASSERT_EQ(::stat((OutputFolder() + "/HoraCli.log").c_str(), &info), 0);
    // The log is 0666 and its folder is 0755.
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    ASSERT_EQ(::stat(OutputFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// With Debug=0 there is no log for StartAgent to wait on, so the agent is started here directly.
// The test waits for it to answer its control socket instead.
TEST_F(AgentEntryProcessTest, LevelZeroWritesNothing) {
    WriteSettings("127.0.0.1", 1, {"[Settings]", "Debug=0"});
    m_agent = std::make_unique<BackgroundProcess>(
        Program, std::vector<std::string>{"--config", m_settingsFile}, m_temp->File("agent.log"),
        AgentEnvironment());
    // Answering on its control socket means started.
    ASSERT_TRUE(
        WaitUntil([] { return GetServiceStatus("", "HoraClient") == platform::ServiceRunning; }));
    EXPECT_FALSE(fs::exists(OutputFolder() + "/HoraCli.log"));
}

TEST_F(AgentEntryProcessTest, TheLogIsCutBackAtItsLimit) {
    WriteSettings("127.0.0.1", 1, {"[Settings]", "DebugFileSize=4000"});
    fs::create_directories(OutputFolder());
    // The log is filled to exactly 4000 bytes, the same as DebugFileSize. The expected message
    // shows that a log at its limit is cut back at start.
    ASSERT_TRUE(WriteFileAtomically(OutputFolder() + "/HoraCli.log", std::string(4000, 'x')));
    StartAgent();
    const std::string log = LogText();
    // rfind from position 0 is a starts-with test: the notice and then the separator must begin
    // the file. No 'x' from the old content may remain.
    EXPECT_EQ(log.rfind("*** File Truncated ***\nFilesize: 4000 > MaxFileSize 4000\n" +
                            std::string(67, '=') + "\n",
                        0),
              0u)
        << log;
    EXPECT_EQ(log.find("xxx"), std::string::npos);
}

} // namespace
} // namespace horalis::test
