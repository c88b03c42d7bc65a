// Remote work on Linux PCs over SSH: PCs in network namespaces of the test
// with sshd and s6, a real HoraCli installed, queried and removed.
#include "SshTestPC.h"
#include "console/network/RemotePCInfo.h"
#include "console/network/ShellQuote.h"
#include "console/network/SshRemoteHost.h"
#include "core/IniFile.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace horalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Before any thread exists: the PCs' links live in this process's own
// network.
const bool g_ownNetwork = test::EnterOwnNetwork(nullptr);

// The same text goes into the agent's settings file and into TRemotePCInfo, and AgentPort is both
// the agent's UDP port and the port the console queries.
constexpr const char* SiteText = "Remote test site text 2026";
constexpr std::uint16_t AgentPort = 5971;

// HORALIS_BIN_DIR comes from the build; the test skips when no HoraCli is found there.
std::string AgentProgram() {
    return std::string(HORALIS_BIN_DIR) + "/HoraCli";
}

// Returns false when either file is missing, so it checks existence as well as equality.
bool SameContent(const std::string& a, const std::string& b) {
    return fs::exists(a) && fs::exists(b) && test::ReadTextFile(a) == test::ReadTextFile(b);
}

// Whether any file under `folder` contains `needle`.
bool AnyFileContains(const fs::path& folder, const std::string& needle) {
    // Reads each regular file whole. std::filesystem throws if the folder itself is missing.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() &&
            test::ReadTextFile(entry.path()).find(needle) != std::string::npos)
            return true;
    return false;
}

class RemoteSsh : public ::testing::Test {
protected:
    // EnterOwnNetwork is called again here only to get the reason for skipping; the global call
    // has already run before any thread existed.
    void SetUp() override {
        std::string reason;
        if (!test::EnterOwnNetwork(&reason))
            GTEST_SKIP() << "SSH PCs need " << reason;
        if (!fs::exists(AgentProgram()))
            GTEST_SKIP() << "HoraCli is not built";
        fs::create_directories(m_data);
    }

    // The index tells the PCs apart and names their folder "pcN". A failed start is recorded as a
    // non-fatal failure, so callers check HasFailure before using the PC.
    test::SshTestPC& StartPC(int index, test::SshTestPC::Settings settings = {}) {
        m_pcs.push_back(std::make_unique<test::SshTestPC>(
            index, m_temp.File("pc" + std::to_string(index)), settings));
        std::string error;
        EXPECT_TRUE(m_pcs.back()->Start(&error)) << error;
        return *m_pcs.back();
    }

    // The settings file the console prepares for agents: their server at
    // this end of the PC's link (nobody answers there), the site's text.
    std::string ClientIni(const test::SshTestPC& pc) {
        // The server hostname is the PC's address with its last character replaced by "1". For
        // example, an address ending in ".2" gives the same address ending in ".1", which only
        // works when the address ends in a single digit.
        IniFile ini;
        ini.WriteInteger("Settings", "Debug", 1);
        ini.WriteInteger("Settings", "UDP Port", AgentPort);
        ini.WriteString("Server", "Hostname",
                        pc.Address().substr(0, pc.Address().size() - 1) + "1");
        ini.WriteInteger("Server", "Port", 5970);
        ini.WriteString("Security", "SessionText", SiteText);
        // Every call overwrites the same file in the console's data folder.
        const std::string file = m_data + "/HoraCli.ini";
        std::string error;
        EXPECT_TRUE(ini.SaveToFile(file, &error)) << error;
        return file;
    }

    // startLimit is always 20s, whatever the caller set, and agentProgram falls back to the built
    // HoraCli only when it is empty.
    std::shared_ptr<TSshRemoteHost> Host(TSshRemoteHost::Options options = {}) {
        options.startLimit = 20s;
        if (options.agentProgram.empty())
            options.agentProgram = AgentProgram();
        return std::make_shared<TSshRemoteHost>(m_data, std::move(options));
    }

    // The console's key listed on the PC, as after a first login.
    static void TrustConsole(const TSshRemoteHost& host, const test::SshTestPC& pc) {
        std::string error;
        // Ensure makes the key pair when needed. Listing its public line on the PC lets later
        // logins go through without a password prompt.
        ASSERT_TRUE(host.KeyPair().Ensure(&error)) << error;
        pc.AuthorizeKey(host.KeyPair().PublicKeyLine());
    }

    static std::unique_ptr<TRemotePCInfo> Info(std::shared_ptr<const IRemoteHost> host,
                                               const test::SshTestPC& pc) {
        auto info = std::make_unique<TRemotePCInfo>(std::move(host));
        info->SetComputerName(pc.Address());
        info->SetSessionText(SiteText);
        info->SetUDPPort(AgentPort);
        return info;
    }

    // /proc/<pid>/comm holds the process name followed by a newline, hence the "\n" in the
    // comparison.
    static bool AgentRunsOn(const test::SshTestPC& pc) {
        for (long pid : pc.Pids())
            if (test::ReadTextFile("/proc/" + std::to_string(pid) + "/comm") == "HoraCli\n")
                return true;
        return false;
    }

    // m_data and m_pcs are declared after m_temp, so m_temp exists when they are built, and they
    // are destroyed before it.
    test::TempFolder m_temp{"horalis-remote-ssh"};
    std::string m_data = m_temp.File("console-data");
    std::vector<std::unique_ptr<test::SshTestPC>> m_pcs;
};

TEST_F(RemoteSsh, InstallPutsTheAgentInPlaceRunningAndUninstallTakesItAway) {
    test::SshTestPC& pc = StartPC(1);
    ASSERT_FALSE(HasFailure());
    TSshRemoteHost::Options options;
    options.clientIniFile = ClientIni(pc);
    const auto host = Host(options);
    TrustConsole(*host, pc);
    const auto info = Info(host, pc);

    // Before the install, the PC answers and the agent state is 1, meaning not installed. Both
    // share states stay NotKnown over SSH.
    info->Interrogate();
    EXPECT_EQ(info->Responds(), 1);
    EXPECT_EQ(info->OSClass(), 0);
    EXPECT_FALSE(info->Comment().empty());
    EXPECT_EQ(info->AgentState(), 1) << "nothing installed yet";
    EXPECT_EQ(info->AdminShareState(), TRemotePCInfo::NotKnown);
    EXPECT_EQ(info->CShareState(), TRemotePCInfo::NotKnown);

    // The install must put the program and its settings in /opt/horalis, leave no .part file, and
    // report state 3 with the supervised service up.
    ASSERT_TRUE(info->InstallAgentService()) << info->LastError() << "\n" << pc.LogText();
    EXPECT_EQ(info->LastError(), "");
    EXPECT_EQ(info->AgentState(), 3);
    EXPECT_TRUE(SameContent(pc.PathOnPC("/opt/horalis/HoraCli"), AgentProgram()));
    EXPECT_TRUE(SameContent(pc.PathOnPC("/opt/horalis/HoraCli.ini"), options.clientIniFile));
    EXPECT_FALSE(fs::exists(pc.PathOnPC("/opt/horalis/.HoraCli.part")));
    EXPECT_EQ(pc.ServiceStatus("HoraClient"), "up");

    // The console's own check: the state from the PC, the version from the
    // agent over UDP.
    info->Interrogate();
    EXPECT_EQ(info->AgentState(), 3);
    // Interrogate is repeated because the freshly started agent may take a while before it answers
    // the version query over UDP.
    EXPECT_TRUE(test::WaitUntil([&] {
        info->Interrogate();
        return !info->AgentVersion().empty();
    })) << "the agent never answered the version query";
    // GetServiceStatus takes the computer name with a leading "\\" here and as a bare address
    // below, and both forms must give the same answer.
    EXPECT_EQ(host->GetServiceStatus("\\\\" + pc.Address(), "HoraClient", {}), 3);

    ASSERT_TRUE(info->UninstallAgentService()) << info->LastError();
    EXPECT_EQ(info->AgentState(), 1);
    EXPECT_EQ(pc.ServiceStatus("HoraClient"), "none");
    EXPECT_FALSE(fs::exists(pc.PathOnPC("/opt/horalis/HoraCli")));
    EXPECT_FALSE(fs::exists(pc.PathOnPC("/opt/horalis/HoraCli.ini")));
    // The agent process may outlive the removal of its service for a moment, hence the wait.
    EXPECT_TRUE(test::WaitUntil([&] { return !AgentRunsOn(pc); }));
    EXPECT_EQ(host->GetServiceStatus(pc.Address(), "HoraClient", {}), 1);
}

TEST_F(RemoteSsh, PCsWithoutSshAreRefusedQuicklyWithAClearError) {
    struct Case {
        const char* name;
        bool pcExists;
        std::uint8_t responds;
    };
    const Case cases[] = {
        {"sshd not running: port 22 closed", true, 1},
        {"no PC at the address", false, 1},
    };
    // These PCs use indices from 10 upward so they stay apart from the other tests' PCs.
    int index = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string address = "10.77.200.2";
        if (c.pcExists) {
            test::SshTestPC& pc = StartPC(index++, {.withSsh = false});
            ASSERT_FALSE(HasFailure());
            address = pc.Address();
        }
        TSshRemoteHost::Options options;
        // The elapsed-time check below compares against this limit, so a refusal must arrive well
        // before it.
        options.ssh.stepLimit = 20s;
        const auto host = Host(options);
        TRemotePCInfo info(host);
        info.SetComputerName(address);
        const auto start = std::chrono::steady_clock::now();
        info.Interrogate();
        // The agent's silence over UDP is what tells more.
        EXPECT_EQ(info.Responds(), c.responds);
        EXPECT_EQ(info.AgentState(), 1);
        EXPECT_EQ(info.OSClass(), 0);
        EXPECT_FALSE(info.InstallAgentService());
        EXPECT_NE(info.LastError().find("cannot reach PC over SSH"), std::string::npos)
            << info.LastError();
        // Refused at once, not left to the connect limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, options.ssh.stepLimit);
    }
}

TEST_F(RemoteSsh, AChangedHostKeyIsRefusedAndTheRecordKept) {
    test::SshTestPC& pc = StartPC(2);
    ASSERT_FALSE(HasFailure());
    TSshRemoteHost::Options options;
    options.clientIniFile = ClientIni(pc);
    const auto host = Host(options);
    TrustConsole(*host, pc);

    // First contact records the key.
    EXPECT_EQ(host->GetServiceStatus(pc.Address(), "HoraClient", {}), 1);
    const std::string knownHosts = test::ReadTextFile(m_data + "/ssh_known_hosts");
    ASSERT_NE(knownHosts.find(pc.Address() + " ssh-ed25519 "), std::string::npos) << knownHosts;
    // The known-hosts file must be readable and writable by its owner only.
    EXPECT_EQ(fs::status(m_data + "/ssh_known_hosts").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    std::string error;
    // After the key changes, the install is refused, the status is 0, nothing lands in
    // /opt/horalis, and the recorded key stays byte for byte as it was.
    ASSERT_TRUE(pc.ChangeHostKey(&error)) << error;
    const auto info = Info(host, pc);
    EXPECT_FALSE(info->InstallAgentService());
    EXPECT_NE(info->LastError().find("host key of " + pc.Address() + " has changed"),
              std::string::npos)
        << info->LastError();
    EXPECT_EQ(host->GetServiceStatus(pc.Address(), "HoraClient", {}), 0);
    EXPECT_FALSE(fs::exists(pc.PathOnPC("/opt/horalis")));
    EXPECT_EQ(test::ReadTextFile(m_data + "/ssh_known_hosts"), knownHosts);
}

TEST_F(RemoteSsh, PasswordsAreAskedAtTheMomentAndNeverWritten) {
    const std::string right = "pc-root-secret-Qx7";
    struct Case {
        const char* name;
        std::string given;
        bool accepted;
    };
    const Case cases[] = {
        {"wrong password", "wrong-password-Zq81", false},
        {"right password", right, true},
    };
    int index = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TrustConsole is not called here, so the only way in is the password that the prompt
        // hands over.
        test::SshTestPC& pc = StartPC(index++, {.rootPassword = right});
        ASSERT_FALSE(HasFailure());
        std::atomic<int> asked{0};
        TSshRemoteHost::Options options;
        // Checks the user and host it is asked about, counts the calls and supplies the case's
        // password.
        options.passwordPrompt = [&](const std::string& user, const std::string& host,
                                     std::string& password) {
            EXPECT_EQ(user, "root");
            EXPECT_EQ(host, pc.Address());
            ++asked;
            password = c.given;
            return true;
        };
        const auto host = Host(options);
        const auto info = Info(host, pc);
        // The status is 1 (reachable, nothing installed) when the password is accepted and 0 when
        // it is refused, and there is exactly one prompt per attempt.
        EXPECT_EQ(host->GetServiceStatus(pc.Address(), "HoraClient", {}), c.accepted ? 1 : 0);
        EXPECT_EQ(asked, 1);
        if (!c.accepted) {
            EXPECT_FALSE(info->InstallAgentService());
            EXPECT_NE(info->LastError().find("SSH login refused for user root on " + pc.Address() +
                                             ": wrong password"),
                      std::string::npos)
                << info->LastError();
            // The error text must not contain the password it was given.
            EXPECT_EQ(info->LastError().find(c.given), std::string::npos);
            EXPECT_FALSE(fs::exists(pc.PathOnPC("/opt/horalis")));
        }
        // Both the console's data and the whole temporary folder, including the PCs' folders, are
        // searched.
        EXPECT_FALSE(AnyFileContains(m_data, c.given)) << "the password was written";
        EXPECT_FALSE(AnyFileContains(m_temp.Path(), c.given)) << "the password was written";

        // An accepted password lists the console's key: the next login
        // needs none.
        const std::string listed = test::ReadTextFile(pc.PathOnPC("/root/.ssh/authorized_keys"));
        // Only an accepted login adds the console's key to authorized_keys. The next status query
        // then prompts again only when the key is not there.
        EXPECT_EQ(listed.find(host->KeyPair().PublicKeyLine()) != std::string::npos, c.accepted);
        const int before = asked;
        host->GetServiceStatus(pc.Address(), "HoraClient", {});
        EXPECT_EQ(asked, c.accepted ? before : before + 1);
    }
    // The console's own key pair: owner-only files in the data folder.
    for (const char* name : {"console_ed25519", "console_ed25519.pub"})
        EXPECT_EQ(fs::status(m_data + "/" + name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
}

TEST_F(RemoteSsh, ACopyCutShortLeavesTheOldProgramOrNone) {
    const auto programSize = fs::file_size(AgentProgram());
    // Room for one agent and its settings, not for a program twice as big.
    const std::string optSize = std::to_string((programSize * 3 / 2) / 1024 + 64) + "k";
    const std::string bigProgram = m_temp.File("HoraCli-big");
    {
        std::ofstream big(bigProgram, std::ios::binary);
        const std::string content = test::ReadTextFile(AgentProgram());
        big << content << content;
    }
    // Another build of the agent, for telling the old program from the new.
    const std::string otherProgram = m_temp.File("HoraCli-other");
    {
        std::ofstream other(otherProgram, std::ios::binary);
        // The appended 4096 bytes make this program differ from AgentProgram, so SameContent can
        // tell which one is installed.
        other << test::ReadTextFile(AgentProgram()) << std::string(4096, 'x');
    }
    struct Case {
        const char* name;
        bool installedBefore;
        std::string program;
        int abortAfterChunks; // 0: never
        bool cutConnection;   // instead of ending the job, the PC drops the connection
    };
    const Case cases[] = {
        {"the PC's disk fills up over an installed agent", true, bigProgram, 0, false},
        {"the job ends in the middle of the first copy", false, AgentProgram(), 8, false},
        {"the PC drops the connection in the middle of a copy", true, otherProgram, 8, true},
    };
    int index = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SshTestPC& pc = StartPC(index++, {.optSize = optSize});
        ASSERT_FALSE(HasFailure());
        TSshRemoteHost::Options options;
        options.clientIniFile = ClientIni(pc);
        // A separate host first installs the original program, so the failing install runs over a
        // working agent.
        if (c.installedBefore) {
            const auto first = Host(options);
            TrustConsole(*first, pc);
            const auto info = Info(first, pc);
            ASSERT_TRUE(info->InstallAgentService()) << info->LastError();
        }
        options.agentProgram = c.program;
        const auto host = Host(options);
        TrustConsole(*host, pc);
        const auto info = Info(host, pc);
        std::atomic<int> asked{0};
        // The query counts how often it is asked. On call abortAfterChunks + 1 (the ninth here) it
        // either ends the job, or cuts the PC's connections and answers false so that the failure
        // comes from the dropped link; every other call answers false.
        if (c.abortAfterChunks > 0)
            info->SetAbortQuery([&] {
                if (++asked != c.abortAfterChunks + 1)
                    return false;
                if (!c.cutConnection)
                    return true;
                pc.CutConnections();
                return false;
            });

        // All three ways of failing must give the same copy error.
        EXPECT_FALSE(info->InstallAgentService());
        EXPECT_NE(info->LastError().find("Failed copying Service to"), std::string::npos)
            << info->LastError();
        // A failed install leaves the earlier program running or, when there was none, no program
        // and no service.
        if (c.installedBefore) {
            EXPECT_TRUE(SameContent(pc.PathOnPC("/opt/horalis/HoraCli"), AgentProgram()));
            EXPECT_EQ(pc.ServiceStatus("HoraClient"), "up");
        } else {
            EXPECT_FALSE(fs::exists(pc.PathOnPC("/opt/horalis/HoraCli")));
            EXPECT_EQ(pc.ServiceStatus("HoraClient"), "none");
        }
        // A dropped connection cannot take its temporary file away; the
        // next install writes over it.
        if (!c.cutConnection) {
            EXPECT_FALSE(fs::exists(pc.PathOnPC("/opt/horalis/.HoraCli.part")));
        }
        // The settings' temporary file must be gone in every case, even after a dropped
        // connection.
        EXPECT_FALSE(fs::exists(pc.PathOnPC("/opt/horalis/.HoraCli.ini.part")));
        // The settings are compared only when an agent was installed before.
        EXPECT_TRUE(SameContent(pc.PathOnPC("/opt/horalis/HoraCli.ini"), options.clientIniFile) ||
                    !c.installedBefore);
    }
}

// Words that a shell would otherwise split, expand or run.
const char* const NastyWords[] = {
    "plain",
    "two words",
    "it's",
    "'",
    "''",
    "a\"b",
    "$(touch {})",
    "`touch {}`",
    "$HOME",
    "${PATH}",
    "semi;touch {}",
    "pipe|touch {}",
    "new\nline",
    "tab\there",
    "back\\slash",
    "-n",
    "--",
    "*",
    "?",
    "~",
    "!bang",
    "#hash",
    "ümlaut ✓",
    "",
    "&& touch {}",
    "> {}",
    "\\'",
    "'\\''",
};

// A PC whose SSH port takes the connection and then says nothing: the
// questions of a job end soon after the job is ended, not at the time limit.
TEST(SshAbortTest, QuestionsToAStalledPCEndWithTheJob) {
    // Binding port 0 lets the system pick a free loopback port, and getsockname reads back which
    // one it chose.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    test::TempFolder temp("horalis-ssh-abort");
    TSshRemoteHost::Options options;
    options.ssh.port = ntohs(address.sin_port);
    // With a 60s step limit, only ending the job can bring a question back within the 10s checked
    // below.
    options.ssh.stepLimit = 60s;
    const TSshRemoteHost host(temp.File("data"), options);
    using Question = std::function<void(const TAbortQuery&)>;
    const std::pair<const char*, Question> questions[] = {
        {"server information",
         [&](const TAbortQuery& aborted) {
             TServerInfo info;
             EXPECT_FALSE(host.GetRemoteServerInfo("127.0.0.1", info, aborted));
         }},
        {"service state",
         [&](const TAbortQuery& aborted) {
             EXPECT_EQ(host.GetServiceStatus("127.0.0.1", "HoraClient", aborted), 0);
         }},
    };
    for (const auto& [name, ask] : questions) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> ended{false};
        // The job's abort query reads `ended`, which this thread sets only after accepting the
        // connection.
        std::thread job([&] { ask([&] { return ended.load(); }); });
        // The job is ended once the console is connected and the PC keeps
        // silent.
        pollfd waiting{listener, POLLIN, 0};
        // The connection is accepted but nothing is ever written to it, so the SSH exchange stalls
        // until the job is ended.
        EXPECT_EQ(::poll(&waiting, 1, 20000), 1) << "the console never connected";
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ended = true;
        // Joining before closing the connection means the question ended on the abort, not on the
        // connection closing.
        job.join();
        if (connection >= 0)
            ::close(connection);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
    ::close(listener);
}

TEST(ShellQuoteTest, EveryWordComesThroughAShellUnchanged) {
    test::TempFolder temp("horalis-shell-quote");
    const std::string canary = temp.File("canary");
    for (std::string word : NastyWords) {
        // Every "{}" becomes the canary's path, so a word that the shell ran as a command would
        // create the canary.
        for (auto at = word.find("{}"); at != std::string::npos; at = word.find("{}"))
            word.replace(at, 2, canary);
        SCOPED_TRACE(word);
        // printf '%s' prints its argument unchanged, so any splitting, expansion or command run by
        // the shell shows up as changed output or as a canary.
        const auto result = test::RunProgram("/bin/sh", {"-c", "printf '%s' " + ShellQuote(word)},
                                             temp.Path().string());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, word);
        EXPECT_FALSE(fs::exists(canary));
    }
}

TEST_F(RemoteSsh, NastyNamesReachThePCUnchanged) {
    test::SshTestPC& pc = StartPC(40);
    ASSERT_FALSE(HasFailure());
    const auto host = Host();
    TrustConsole(*host, pc);
    // The session is built from the host's own SSH options, known hosts and key pair, with both
    // remaining arguments left empty.
    TSshSession session(host->HostOptions().ssh, host->KnownHosts(), host->KeyPair(), {}, {});
    ASSERT_TRUE(session.Connect(pc.Address())) << session.LastError();
    // The namespace name keeps the canary path apart for each PC.
    const std::string canary = "/tmp/horalis-canary-" + pc.NamespaceName();
    for (std::string word : NastyWords) {
        for (auto at = word.find("{}"); at != std::string::npos; at = word.find("{}"))
            word.replace(at, 2, canary);
        SCOPED_TRACE(word);
        std::string output;
        int status = -1;
        // Through the PC's login shell, as every remote command goes.
        ASSERT_TRUE(session.Run(ShellCommand({"printf", "%s", word}), output, status))
            << session.LastError();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, word);
        EXPECT_FALSE(fs::exists(canary));
        // The canary is checked in the test's own view of /tmp and in the PC's view.
        EXPECT_FALSE(fs::exists(pc.PathOnPC(canary)));
    }
}

} // namespace
} // namespace horalis
