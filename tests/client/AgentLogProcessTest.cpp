// Who may write the agent's debug log (its group, shared with the Protector),
// and what the agent tells a service manager on standard error: the real
// HoraCli and its Protector.
#include "AgentFixture.h"

#include "core/FileUtils.h"
#include "core/ThisProduct.h"
#include "platform/ServiceControl.h"

#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>

namespace horalis::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Program = std::string(HORALIS_BIN_DIR) + "/HoraCli";

// A group name no other test (or run) uses.
std::string UniqueGroupName(const std::string& what) {
    static std::atomic<int> counter{0};
    return "hrl" + what + std::to_string(::getpid()) + "x" + std::to_string(++counter);
}

// A system group made for one test and removed at its end, however it ends.
class TemporaryGroup {
public:
    explicit TemporaryGroup(const TempFolder& scratch) : m_name(UniqueGroupName("g")) {
        const RunResult made =
            RunProgram("/usr/sbin/groupadd", {"--system", m_name}, scratch.Path().string());
        m_made = made.status == 0;
        m_error = made.AllOutput();
        if (const group* entry = ::getgrnam(m_name.c_str()); entry != nullptr)
            m_id = static_cast<long>(entry->gr_gid);
    }
    ~TemporaryGroup() {
        if (m_made) {
            TempFolder scratch("horalis-groupdel");
            RunProgram("/usr/sbin/groupdel", {m_name}, scratch.Path().string());
        }
    }
    TemporaryGroup(const TemporaryGroup&) = delete;
    TemporaryGroup& operator=(const TemporaryGroup&) = delete;

    const std::string& Name() const { return m_name; }
    long Id() const { return m_id; }
    const std::string& Error() const { return m_error; }

private:
    std::string m_name;
    bool m_made = false;
    long m_id = -1;
    std::string m_error;
};

// The supplementary groups of a process (/proc/PID/status, "Groups:").
std::vector<long> ProcessGroups(long pid) {
    std::istringstream status(ReadTextFile("/proc/" + std::to_string(pid) + "/status"));
    std::vector<long> groups;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Groups:", 0) != 0)
            continue;
        std::istringstream ids(line.substr(7));
        for (long id = 0; ids >> id;)
            groups.push_back(id);
    }
    return groups;
}

class AgentLogTest : public AgentFixture {
protected:
    std::string LogFile() const { return OutputFolder() + "/HoraCli.log"; }
    struct stat LogStat() const {
        struct stat info {};
        EXPECT_EQ(::lstat(LogFile().c_str(), &info), 0) << LogFile();
        return info;
    }
    void ExpectSharedWith(long groupId) const {
        const struct stat info = LogStat();
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(static_cast<long>(info.st_gid), groupId);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
    }

    InProcessServer m_server;
};

TEST_F(AgentLogTest, TheLogGroupSharesTheLogWithTheProtectorAndNobodyElse) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a group and start the Protector as another user";
    TemporaryGroup group(*m_temp);
    ASSERT_GE(group.Id(), 0) << group.Error();
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 7, "games.example"));
    const std::vector<std::string> settings = {"RequestSpacing=0", "[Settings]",
                                               "LogGroup=" + group.Name()};
    WriteSettings("127.0.0.1", m_server.Port(), settings);
    StartAgent();
    ExpectSharedWith(group.Id());
    // The Protector may write the file but not replace it.
    struct stat folder {};
    ASSERT_EQ(::stat(OutputFolder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 0022, 0u);
    EXPECT_EQ(LogText().find("does not exist"), std::string::npos) << LogText();

    LogOn();
    // A line the Protector writes, as the desktop user through the group.
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7")) << LogText();
    const long protector = LastProtectorPid();
    ASSERT_TRUE(ProcessAlive(protector));
    EXPECT_EQ(ProcessUid(protector), m_userUid);
    const auto groups = ProcessGroups(protector);
    EXPECT_NE(std::find(groups.begin(), groups.end(), group.Id()), groups.end())
        << ReadTextFile("/proc/" + std::to_string(protector) + "/status");
    ExpectSharedWith(group.Id());

    // Cut back at its limit, in place: owner, group and rights stay.
    const ino_t inode = LogStat().st_ino;
    auto limited = settings;
    limited.push_back("DebugFileSize=1");
    WriteSettings("127.0.0.1", m_server.Port(), limited);
    ASSERT_EQ(::kill(m_agent->Pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitForLog("*** File Truncated ***")) << LogText();
    ExpectSharedWith(group.Id());
    EXPECT_EQ(LogStat().st_ino, inode);

    // A log someone removed comes back as the agent's new file, with its
    // rights before its first line (the Protector cannot make it).
    WriteSettings("127.0.0.1", m_server.Port(), settings);
    ASSERT_EQ(::kill(m_agent->Pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitForLog("Settings read again from " + m_settingsFile)) << LogText();
    ASSERT_TRUE(fs::remove(LogFile()));
    // The log looks at its name about once a second: lines until it has
    // (its rights are set before its first line).
    const auto written = [&] {
        std::error_code error;
        return fs::file_size(LogFile(), error) > 0 && !error;
    };
    ASSERT_TRUE(WaitUntil([&] {
        SendControlAs(0, ControlFetchTemplateAgain);
        return WaitUntil(written, 300ms);
    }));
    ExpectSharedWith(group.Id());
    // The running Protector writes to the new file too.
    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 8, "games.example"));
    SendControlAs(0, ControlFetchTemplateAgain);
    EXPECT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 8")) << LogText();
    EXPECT_NE(LogText().find("The running Protector takes up the new template"), std::string::npos);
    EXPECT_TRUE(ProcessAlive(protector));
    ExpectSharedWith(group.Id());
}

TEST_F(AgentLogTest, WithoutItsGroupTheLogIsOpenToEveryUserAndSaysSo) {
    const std::string missing = UniqueGroupName("m");
    ASSERT_EQ(::getgrnam(missing.c_str()), nullptr);
    WriteSettings("127.0.0.1", 1, {"[Settings]", "LogGroup=" + missing});
    StartAgent();
    EXPECT_EQ(LogStat().st_mode & 07777, 0666u);
    const std::string warning = "Warning: the group \"" + missing +
                                "\" does not exist: " + LogFile() + " is writable by every user";
    EXPECT_EQ(CountOf(LogText(), warning), 1) << LogText();
    // Standard error says so too.
    EXPECT_TRUE(WaitUntil([&] {
        return ReadTextFile(m_temp->File("agent-output.log")).find("HoraCli: " + warning + "\n") !=
               std::string::npos;
    })) << ReadTextFile(m_temp->File("agent-output.log"));
}

// Standard error as a service manager collects it: plain lines, or the
// journal's when it names its stream.
class AgentStandardErrorTest : public AgentFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(AgentStandardErrorTest, ErrorsStartAndStopAreToldWithTheLogOff) {
    const bool journal = GetParam();
    // The console's UDP port is taken: an error the agent serves on after.
    const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(m_udpPort);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    WriteSettings("127.0.0.1", 1, {"[Settings]", "Debug=0"});

    const std::string output = m_temp->File("agent-stderr.log");
    auto environment = AgentEnvironment();
    // A variable naming another file (inherited from elsewhere) does not count.
    environment.push_back(JournalStreamFor(journal ? output : m_settingsFile));
    m_agent = std::make_unique<BackgroundProcess>(
        Program, std::vector<std::string>{"--config", m_settingsFile}, output, environment);
    const auto line = [journal](const std::string& priority, const std::string& message) {
        return (journal ? "<" + priority + ">" : std::string("HoraCli: ")) + message + "\n";
    };
    ASSERT_TRUE(WaitUntil([&] {
        return ReadTextFile(output).find(line("5", "Horalis Client Service Started")) !=
               std::string::npos;
    })) << ReadTextFile(output);
    EXPECT_EQ(m_agent->Stop(), 0);
    ::close(taken);

    const std::string text = ReadTextFile(output);
    for (const auto& expected :
         {line("5", "Service Starting"),
          line("3", "UDP Error Binding to Port " + std::to_string(m_udpPort)),
          line("5", "Horalis Client Service Started"), line("5", "Service Stopping")}) {
        const auto at = text.find(expected);
        EXPECT_TRUE(at != std::string::npos && (at == 0 || text[at - 1] == '\n'))
            << expected << "in:\n"
            << text;
        EXPECT_EQ(CountOf(text, expected), 1) << expected;
    }
    // Each on its own line, in order.
    EXPECT_LT(text.find("Service Starting"), text.find("UDP Error Binding"));
    EXPECT_LT(text.find("Horalis Client Service Started"), text.find("Service Stopping"));
    if (journal) {
        EXPECT_EQ(text.find("HoraCli: "), std::string::npos) << text;
    }
    // The debug log stays off.
    EXPECT_FALSE(fs::exists(OutputFolder() + "/HoraCli.log"));
}

INSTANTIATE_TEST_SUITE_P(PlainOrJournal, AgentStandardErrorTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Journal" : "Plain"; });

} // namespace
} // namespace horalis::test
