// The protected user against its own Protector: the real HoraCli (root in CI)
// starts the Protector as the desktop user, who then stops it, kills it as
// soon as it appears, or tries to debug it.
#include "AgentFixture.h"

#include "core/ThisProduct.h"
#include "platform/Processes.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

namespace horalis::test {
namespace {
using namespace std::chrono_literals;

// Runs `body` in a child process as the account `uid` and returns its exit
// status (-1 when the child did not exit normally).
int RunAsUser(long uid, const std::function<int()>& body) {
    const passwd* account = ::getpwuid(static_cast<uid_t>(uid));
    const gid_t gid = account != nullptr ? account->pw_gid : static_cast<gid_t>(uid);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
                                 ::setuid(static_cast<uid_t>(uid)) != 0))
            ::_exit(120);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AgentTamperTest : public AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "the desktop user must be another account than the agent's (root)";
    }

    // The agent protecting the user's session with a template blocked all
    // week; the Protector passes every 200 ms.
    void StartProtected(const std::vector<std::string>& extra = {}) {
        m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 7, "games.example"));
        std::vector<std::string> settings{"Pass=200"};
        settings.insert(settings.end(), extra.begin(), extra.end());
        WriteSettings("127.0.0.1", m_server.Port(), settings);
        StartAgent();
        LogOn();
        ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7"))
            << LogText();
    }

    bool WaitForNewProtector(long previous) const {
        return WaitUntil(
            [&] {
                const long now = LastProtectorPid();
                return now != previous && now > 0 && ProcessAlive(now);
            },
            30s);
    }

    InProcessServer m_server;
};

TEST_F(AgentTamperTest, AProtectorStoppedByItsUserIsEndedAndReplaced) {
    StartProtected();
    const long stopped = LastProtectorPid();
    ASSERT_GT(stopped, 0);
    // The user may signal its own processes.
    ASSERT_EQ(RunAsUser(m_userUid, [&] { return ::kill(static_cast<pid_t>(stopped), SIGSTOP); }),
              0);

    ASSERT_TRUE(WaitForLog("The Protector gave no sign of life for ")) << LogText();
    ASSERT_TRUE(WaitForNewProtector(stopped)) << LogText();
    EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(stopped); }));
    // The new one protects with the template in force.
    EXPECT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7", 2))
        << LogText();
    EXPECT_TRUE(WaitForLog("Protector ended or frozen 1 times in 10 min")) << LogText();
}

TEST_F(AgentTamperTest, AKilledProtectorIsReplacedWithoutWaitingForTheWatchdog) {
    // The watchdog looks only once a minute here: a quick replacement can
    // only come from watching the Protector's end.
    StartProtected({"Watchdog=60000"});
    const long killed = LastProtectorPid();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(RunAsUser(m_userUid, [&] { return ::kill(static_cast<pid_t>(killed), SIGKILL); }), 0);
    ASSERT_TRUE(WaitForNewProtector(killed)) << LogText();
    EXPECT_TRUE(WaitForLog("The Protector has ended")) << LogText();
    EXPECT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils Revision: 7", 2))
        << LogText();
}

TEST_F(AgentTamperTest, ItsUserCannotDebugOrReadTheProtector) {
    StartProtected();
    const long protector = LastProtectorPid();
    ASSERT_GT(protector, 0);
    // Attaching as a debugger, and reading its memory, are both refused.
    const int attach = RunAsUser(m_userUid, [&] {
        if (::ptrace(PTRACE_ATTACH, static_cast<pid_t>(protector), nullptr, nullptr) == 0)
            return 0;
        return errno == EPERM ? 1 : 2;
    });
    EXPECT_EQ(attach, 1) << "0: attached, 2: another error";
    const std::string memory = "/proc/" + std::to_string(protector) + "/mem";
    const int read = RunAsUser(m_userUid, [&] {
        const int fd = ::open(memory.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(read, 1) << "its memory could be opened";
    // It still runs and protects.
    EXPECT_TRUE(ProcessAlive(protector));
}

TEST_F(AgentTamperTest, AProtectorKilledAgainAndAgainMakesTheServiceEnforceItself) {
    StartProtected();
    // The user's script: kills every Protector it sees, within 20 ms. (The
    // bracket keeps the pattern from matching the script's own command line.)
    const std::string pattern = "HoraCl[i] /P --config " + OutputFolder() + "/Protector.INI";
    const std::string script = "while :; do pkill -KILL -f -- \"$0\"; sleep 0.02; done";
    const passwd* account = ::getpwuid(static_cast<uid_t>(m_userUid));
    ASSERT_NE(account, nullptr);
    BackgroundProcess killer("/usr/bin/setpriv",
                             {"--reuid=" + std::to_string(m_userUid),
                              "--regid=" + std::to_string(account->pw_gid), "--clear-groups",
                              "/bin/sh", "-c", script, pattern},
                             m_temp->File("killer.log"));
    ASSERT_GT(killer.Pid(), 0);

    ASSERT_TRUE(WaitForLog("The Protector keeps failing: the service enforces the template "
                           "itself until it keeps running",
                           1, 60s))
        << LogText();
    // The service's own passes go on while the Protector cannot run.
    EXPECT_TRUE(WaitForLog("Service pass: enforcing template Pupils", 3, 60s)) << LogText();
    killer.Stop();

    // Left alone, a Protector runs again (the service's own enforcement ends
    // only after two quiet minutes, which this test does not wait for).
    EXPECT_TRUE(WaitUntil([&] {
        const long now = LastProtectorPid();
        return now > 0 && ProcessAlive(now);
    }));
}

} // namespace
} // namespace horalis::test
