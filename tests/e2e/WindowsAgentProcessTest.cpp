// The Windows agent (HoraCli.exe, cross-built) as a service of Wine's service
// manager in a Wine prefix of the test's own, against a real HoraSrv on
// 127.0.0.1: installed and started with its own /install and /start,
// answering the console's UDP version query, fetching over loopback, and
// writing below the prefix's ProgramData (a service gets the manager's
// environment, so the test's data root does not reach it).
#include "ClientTestSupport.h"
#include "TemplateServerProcess.h"

#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "net/AgentDatagram.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/VirtualDisplay.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include <unistd.h>

namespace horalis::test {
namespace {
namespace fs = std::filesystem;
namespace dg = agent_datagram;
using namespace std::chrono_literals;

// The copy that ships (without debug information).
const std::string WindowsBin = std::string(HORALIS_WINDOWS_BUILD_DIR) + "/dist";

// A program found on PATH ("" when absent): child processes are started by path.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const auto end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return "";
}

// Processes whose environment names `prefix` as their Wine prefix.
std::vector<long> ProcessesOfPrefix(const std::string& prefix) {
    std::vector<long> found;
    const std::string wanted = "WINEPREFIX=" + prefix;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0')) {
            if (variable == wanted) {
                found.push_back(std::stol(name));
                break;
            }
        }
    }
    return found;
}

// Everything Wine needs to find the test's prefix, quietly.
class WinePrefix {
public:
    WinePrefix(const std::string& folder, const std::string& display)
        : m_prefix(folder + "/prefix"), m_scratch(folder + "/scratch") {
        fs::create_directories(m_scratch);
        m_environment = {"WINEPREFIX=" + m_prefix, "WINEARCH=win64", "WINEDEBUG=-all",
                         "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY=" + display};
    }
    ~WinePrefix() { End(); }

    RunResult Run(const std::vector<std::string>& arguments,
                  std::chrono::milliseconds limit = 3min) const {
        return RunProgram(OnPath("wine"), arguments, m_scratch, m_environment, limit);
    }
    // The user's shell at the screen: what tells the agent that someone is
    // logged on (Wine's console session belongs to the Unix user).
    bool StartShell() {
        return m_shell.Start(OnPath("wine"), {"explorer.exe"}, m_scratch + "/shell.log",
                             m_environment);
    }
    bool StartServer() const {
        fs::create_directories(m_prefix);
        return RunProgram(OnPath("wineserver"), {"-p"}, m_scratch, m_environment, 1min).status == 0;
    }
    // The prefix's wineserver and every process left in it, by PID.
    void End() {
        if (m_ended)
            return;
        m_ended = true;
        RunProgram(OnPath("wineserver"), {"-k"}, m_scratch, m_environment, 1min);
        m_shell.Stop();
        WaitUntil([&] { return ProcessesOfPrefix(m_prefix).empty(); }, 20s);
        for (const long pid : ProcessesOfPrefix(m_prefix))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    std::string DriveC() const { return m_prefix + "/drive_c"; }
    const std::string& Prefix() const { return m_prefix; }

private:
    std::string m_prefix;
    std::string m_scratch;
    std::vector<std::string> m_environment;
    BackgroundProcess m_shell;
    bool m_ended = false;
};

// One Wine prefix, one HoraSrv and one agent service for all the cases: a
// Wine start and a service installation cost far more than a case.
class WindowsAgentProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(fs::is_regular_file(WindowsBin + "/HoraCli.exe"))
            << "HoraCli.exe not built: run scripts/build-windows";
        ASSERT_NE(OnPath("wine"), "") << "wine is not installed";
        s_temp = std::make_unique<TempFolder>("horalis-wine-agent");
        s_display = std::make_unique<VirtualDisplay>();
        std::string error;
        ASSERT_TRUE(s_display->Start(s_temp->File("display"), &error)) << error;
        s_wine = std::make_unique<WinePrefix>(s_temp->File("wine"), s_display->Name());
        // One server for the whole test: a prefix booted twice at once gets two
        // service managers, each with its own list of services.
        ASSERT_TRUE(s_wine->StartServer());
        const RunResult boot = s_wine->Run({"wineboot"}, 5min);
        ASSERT_EQ(boot.status, 0) << boot.AllOutput();
        ASSERT_TRUE(s_wine->StartShell());

        s_server = std::make_unique<TemplateServerProcess>(s_temp->File("server"));
        s_pcTemplate = s_server->AddTemplate("WinePCs", {"--desc", "Wine PCs", "--allow", "Mon-Sun",
                                                         "00:00-24:00", "--site", "pc.example"});
        s_userTemplate =
            s_server->AddTemplate("WineUsers", {"--desc", "Wine users", "--allow", "Mon-Sun",
                                                "00:00-24:00", "--site", "user.example"});
        ASSERT_FALSE(s_pcTemplate.empty());
        ASSERT_TRUE(s_server->Start());

        // The program and its settings beside it, as an installation has them.
        const fs::path program = fs::path(s_wine->DriveC()) / "Horalis";
        fs::create_directories(program);
        fs::copy_file(WindowsBin + "/HoraCli.exe", program / "HoraCli.exe");
        s_udpPort = FreeUdpPort();
        std::ofstream(program / "HoraCli.INI")
            << "[Settings]\r\nDebug=1\r\nUDP Port=" << s_udpPort
            << "\r\n[Server]\r\nHostname=127.0.0.1\r\nPort=" << s_server->Port()
            << "\r\n[Intervals]\r\nLogonCheck=500\r\nRetry=1000\r\nWatchdog=1000\r\nDayCheck=0\r\n";
        const RunResult install = s_wine->Run({"C:\\Horalis\\HoraCli.exe", "/install"});
        ASSERT_EQ(install.status, 0) << install.AllOutput();
        s_installed = true;
        const RunResult start = s_wine->Run({"C:\\Horalis\\HoraCli.exe", "/start"});
        ASSERT_EQ(start.status, 0) << start.AllOutput() << Log();
    }
    static void TearDownTestSuite() {
        if (s_installed && s_wine) {
            const RunResult removed = s_wine->Run({"C:\\Horalis\\HoraCli.exe", "/uninstall"});
            EXPECT_EQ(removed.status, 0) << removed.AllOutput();
        }
        if (s_wine)
            s_wine->End();
        s_wine.reset();
        s_server.reset();
        s_display.reset();
        s_temp.reset();
    }

    static std::string OutputFolder() {
        return s_wine->DriveC() + "/ProgramData/" + CompanyName + "/" + ProductName + "/" +
               ClientProgramName;
    }
    static std::string Log() { return ReadTextFile(OutputFolder() + "/HoraCli.log"); }
    static bool WaitForLog(const std::string& needle, int count = 1,
                           std::chrono::milliseconds limit = 60s) {
        return WaitUntil([&] { return CountOf(Log(), needle) >= count; }, limit);
    }
    // What the agent logged after `label` in quotes, the last time.
    static std::string Logged(const std::string& label) {
        const std::string log = Log();
        const auto at = log.rfind(label + "\"");
        if (at == std::string::npos)
            return "";
        const auto start = at + label.size() + 1;
        return log.substr(start, log.find('"', start) - start);
    }
    // Templates for the names the agent sends (learnt from its first fetch).
    static void AssignTemplates() {
        if (s_assigned)
            return;
        const std::string pc = Logged("   PC is: ");
        ASSERT_FALSE(pc.empty()) << Log();
        ASSERT_TRUE(s_server->Admin({"pc", "add", pc}));
        ASSERT_TRUE(s_server->Admin({"assign", "pc", pc, "WinePCs"}));
        const std::string user = Logged("   User is: ");
        if (!user.empty()) {
            ASSERT_TRUE(s_server->Admin({"user", "add", user}));
            ASSERT_TRUE(s_server->Admin({"assign", "user", user, "WineUsers"}));
        }
        s_assigned = true;
    }
    static void FetchAndWait() {
        const int before = CountOf(Log(), "<<< [Fetch Template complete]");
        AskForFetch();
        ASSERT_TRUE(WaitForLog("<<< [Fetch Template complete]", before + 1)) << Log();
    }
    static void AskForFetch() {
        UdpPeer console;
        console.Send(dg::BuildRequest(RandomText(dg::ChallengeLength), dg::RefreshCommand),
                     s_udpPort);
    }

    static inline std::unique_ptr<TempFolder> s_temp;
    static inline std::unique_ptr<VirtualDisplay> s_display;
    static inline std::unique_ptr<WinePrefix> s_wine;
    static inline std::unique_ptr<TemplateServerProcess> s_server;
    static inline std::string s_pcTemplate;
    static inline std::string s_userTemplate;
    static inline unsigned short s_udpPort = 0;
    static inline bool s_installed = false;
    static inline bool s_assigned = false;
};

TEST_F(WindowsAgentProcessTest, RunsAsAServiceOfWinesServiceManager) {
    const RunResult status = s_wine->Run({"C:\\Horalis\\HoraCli.exe", "/status"});
    EXPECT_EQ(status.status, 0) << status.AllOutput();
    EXPECT_NE(status.out.find("3 running"), std::string::npos) << status.AllOutput();
    ASSERT_TRUE(WaitForLog("Service entering run mode")) << Log();
    // Windows has no group numbers: the debug log is shared with every user,
    // and the log says so.
    EXPECT_NE(Log().find(" is writable by every user"), std::string::npos) << Log();
    EXPECT_NE(Log().find("UDP Port: " + std::to_string(s_udpPort)), std::string::npos);
}

TEST_F(WindowsAgentProcessTest, AnswersTheConsolesVersionQuery) {
    UdpPeer console;
    const std::string challenge = RandomText(dg::ChallengeLength);
    console.Send(dg::BuildRequest(challenge, dg::VersionQuery), s_udpPort);
    const dg::Reply reply = dg::ParseReply(console.Receive());
    ASSERT_TRUE(reply.valid) << Log();
    const std::string key = SHA1Hex(std::string(DefaultSessionText) + reply.challenge + challenge);
    const std::string version = DecipherText(reply.answer, key);
    EXPECT_TRUE(std::regex_match(version, std::regex("VER: [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")))
        << version;
}

TEST_F(WindowsAgentProcessTest, FetchesFromTheServerOverLoopback) {
    ASSERT_TRUE(WaitForLog("Service entering run mode")) << Log();
    FetchAndWait();
    if (!s_assigned) {
        EXPECT_NE(Log().find("No specific PC template exists for this PC"), std::string::npos);
    }
    // Given a template now, the next fetch brings it.
    AssignTemplates();
    FetchAndWait();
    EXPECT_NE(Log().find("A PC template is available"), std::string::npos) << Log();
    // Kept for offline use below the prefix's ProgramData.
    bool cached = false;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(OutputFolder() + "/Cache", error))
        cached = cached || (entry.is_regular_file() && ReadTextFile(entry.path()) == s_pcTemplate);
    EXPECT_TRUE(cached) << "the PC template is kept in " << OutputFolder() << "/Cache";
}

TEST_F(WindowsAgentProcessTest, WritesTemplateHrlForTheLoggedOnUser) {
    ASSERT_TRUE(WaitForLog("Service entering run mode")) << Log();
    // Wine's console session belongs to the user running Wine.
    EXPECT_EQ(Log().find("No-one is currently logged on"), std::string::npos) << Log();
    const std::string templateFile = OutputFolder() + "/Template.hrl";
    FetchAndWait();
    AssignTemplates();
    AskForFetch();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(templateFile); }, 60s)) << Log();
    const std::string written = ReadTextFile(templateFile);
    EXPECT_TRUE(written == s_userTemplate || written == s_pcTemplate) << Log();
    // The Protector runs in the user's session and says so in the shared log.
    EXPECT_TRUE(WaitForLog("- Starting protector")) << Log();
    EXPECT_TRUE(WaitForLog("---> Prot: Protecting with template: ")) << Log();
    UdpPeer console;
    console.Send(dg::BuildRequest(RandomText(dg::ChallengeLength), dg::VersionQuery), s_udpPort);
    EXPECT_TRUE(dg::ParseReply(console.Receive()).valid) << Log();
}

} // namespace
} // namespace horalis::test
