// The platform's sessions (from a login record file of the test's own) and
// processes (launch as a user, watch, stop), with real processes.
#include "ClientTestSupport.h"

#include "client/RunAs.h"
#include "platform/Processes.h"
#include "platform/Sessions.h"
#include "support/TempFolder.h"

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace horalis::test {
namespace {

// Points the agent's session source at a utmp file in the test folder through HORALIS_UTMP_FILE.
// It starts a long sleep whose pid serves as a live session leader, and records the current user's
// name for the entries.
class SessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HORALIS_UTMP_FILE", m_temp.File("utmp").c_str(), 1);
        m_sleeper = std::make_unique<BackgroundProcess>(
            "/bin/sleep", std::vector<std::string>{"1000"}, m_temp.File("sleep.log"));
        const passwd* own = ::getpwuid(::geteuid());
        ASSERT_NE(own, nullptr);
        m_ownName = own->pw_name;
    }
    // Removing the variable keeps the test file from being read by tests outside this fixture.
    void TearDown() override { ::unsetenv("HORALIS_UTMP_FILE"); }
    // Truncates, then writes the raw utmp structs back to back, so each case replaces the previous
    // file rather than adding to it.
    void Write(const std::vector<utmp>& entries) {
        std::ofstream out(m_temp.File("utmp"), std::ios::binary | std::ios::trunc);
        for (const auto& e : entries)
            out.write(reinterpret_cast<const char*>(&e), sizeof e);
    }

    TempFolder m_temp{"horalis-sessions"};
    std::unique_ptr<BackgroundProcess> m_sleeper;
    std::string m_ownName;
};

TEST_F(SessionsTest, TheFirstLiveUserOnADisplayIsTheSession) {
    const long live = m_sleeper->Pid();
    // A pid that surely ended: a child we have already collected.
    const pid_t gone = ::fork();
    // The child leaves with _exit so it runs none of the test framework's cleanup before it ends.
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);

    struct Case {
        const char* what;
        std::vector<utmp> entries;
        bool found;
        std::string display;
    };
    // The cases set out the rules. Only USER_PROCESS entries count. The display may come from the
    // line or the host field, but a console tty alone gives none. The leader must still run and
    // the account must exist. The first entry that qualifies in file order wins, so root's live
    // entry on :4 loses to :3.
    const Case cases[] = {
        {"empty file", {}, false, ""},
        {"console login only", {UtmpEntry(USER_PROCESS, m_ownName, live, "tty1", "")}, false, ""},
        {"display in the line", {UtmpEntry(USER_PROCESS, m_ownName, live, ":0", "")}, true, ":0"},
        {"display in the host",
         {UtmpEntry(USER_PROCESS, m_ownName, live, "tty7", ":1")},
         true,
         ":1"},
        {"ended session", {UtmpEntry(DEAD_PROCESS, m_ownName, live, ":0", ":0")}, false, ""},
        {"leader gone", {UtmpEntry(USER_PROCESS, m_ownName, gone, ":0", ":0")}, false, ""},
        {"unknown account",
         {UtmpEntry(USER_PROCESS, "no-such-user-hx", live, ":0", ":0"),
          UtmpEntry(USER_PROCESS, m_ownName, live, ":2", ":2")},
         true,
         ":2"},
        {"first of two",
         {UtmpEntry(USER_PROCESS, m_ownName, gone, ":5", ":5"),
          UtmpEntry(USER_PROCESS, m_ownName, live, ":3", ":3"),
          UtmpEntry(USER_PROCESS, "root", live, ":4", ":4")},
         true,
         ":3"},
    };
    for (const auto& c : cases) {
        Write(c.entries);
        platform::DesktopSession session;
        std::string why;
        // The session look-up and FindShellProcess must agree in every case.
        EXPECT_EQ(platform::Sessions().ActiveDesktopSession(session, &why), c.found) << c.what;
        platform::ShellProcess shell;
        EXPECT_EQ(FindShellProcess(shell), c.found) << c.what;
        // When nothing is found a reason must be given, and the shell user's SID is empty.
        if (!c.found) {
            EXPECT_FALSE(why.empty()) << c.what;
            EXPECT_EQ(GetShellUserSID(), "") << c.what;
            continue;
        }
        EXPECT_EQ(session.source, "utmp");
        EXPECT_EQ(session.display, c.display) << c.what;
        EXPECT_EQ(session.userName, m_ownName) << c.what;
        EXPECT_EQ(session.leaderPid, live);
        EXPECT_EQ(shell.pid, live);
        // The sleeper was started as /bin/sleep, so this expects /bin to resolve to /usr/bin on
        // the test system.
        EXPECT_EQ(shell.imagePath, "/usr/bin/sleep");
        // On this platform the shell user's SID is the decimal uid, and it maps back to the
        // account name.
        EXPECT_EQ(GetShellUserSID(), std::to_string(::geteuid()));
        EXPECT_EQ(SIDToAccountName(GetShellUserSID()), m_ownName);
    }
    // Text that is no uid, and the empty string, give no account name.
    EXPECT_EQ(SIDToAccountName("not a uid"), "");
    EXPECT_EQ(SIDToAccountName(""), "");
}

// The state letter of a process from its proc file ('Z' for a zombie); 0
// when there is none. Reads only, so it collects no child.
char ProcessState(long pid) {
    // Reads the status file line by line and takes the first non-blank character after the 6
    // characters of "State:". A missing file ends the loop at once and gives '\0'.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("State:", 0) == 0) {
            const auto letter = line.find_first_not_of(" \t", 6);
            return letter == std::string::npos ? '\0' : line[letter];
        }
    }
    return '\0';
}

TEST_F(SessionsTest, AnEndedChildLeadingALoginRecordIsNoSessionAndIsCollected) {
    // A child of ours that has ended and was not collected yet: a zombie,
    // which a signal still reaches as if it ran.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    ASSERT_GT(zombie, 0);
    // The child is waited on until it shows as a zombie. kill with signal 0 then still succeeds,
    // so a liveness check based on that signal alone would call this leader alive.
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(zombie) == 'Z'; }));
    ASSERT_EQ(::kill(zombie, 0), 0);

    Write({UtmpEntry(USER_PROCESS, m_ownName, zombie, ":0", ":0")});
    platform::DesktopSession session;
    std::string why;
    EXPECT_FALSE(platform::Sessions().ActiveDesktopSession(session, &why));
    EXPECT_FALSE(why.empty());
    // The check collected it: no zombie of ours is left behind.
    errno = 0;
    // With WNOHANG, -1 and ECHILD mean the pid is no longer an uncollected child of ours, so the
    // session check reaped it.
    const pid_t collected = ::waitpid(zombie, nullptr, WNOHANG);
    EXPECT_EQ(collected, -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessesTest, StopEndsCleanlyOrKillsAfterTheWait) {
    TempFolder temp("horalis-processes");
    BackgroundProcess polite("/bin/sleep", {"1000"}, temp.File("sleep.log"));
    EXPECT_TRUE(IsProcessRunning("sleep", polite.Pid()));
    // Matching by name ignores the folder and letter case: "/somewhere/else/SLEEP" matches sleep.
    EXPECT_TRUE(IsProcessRunning("/somewhere/else/SLEEP", polite.Pid()));
    EXPECT_FALSE(IsProcessRunning("HoraCli", polite.Pid()));
    EXPECT_EQ(StopProcess(polite.Pid(), 5000), platform::StoppedCleanly);
    EXPECT_FALSE(ProcessAlive(polite.Pid()));

    // One that refuses the close request, as the Protector does while the
    // session goes on.
    BackgroundProcess stubborn("/bin/sh", {"-c", "trap '' TERM; echo ready; exec sleep 1000"},
                               temp.File("sh.log"));
    // The stop must not start before "ready" appears. Until then the trap may not be set, TERM
    // could end the shell, and the result would be StoppedCleanly.
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadTextFile(temp.File("sh.log")).find("ready") != std::string::npos; }));
    // With a 200 ms wait the process still runs when the wait ends, so it is killed.
    EXPECT_EQ(StopProcess(stubborn.Pid(), 200), platform::StopKilled);
    EXPECT_FALSE(ProcessAlive(stubborn.Pid()));

    // Stopping the test's own process must fail rather than end the run; pid 0 never counts as
    // running.
    EXPECT_EQ(StopProcess(::getpid(), 100), platform::StopFailed);
    EXPECT_FALSE(IsProcessRunning("sleep", 0));
}

TEST(ProcessesTest, LaunchReportsAMissingProgramAndCollectsItsChildren) {
    platform::LaunchSpec spec;
    spec.program = "/no/such/program";
    long pid = 0;
    platform::LaunchError error;
    // A missing program gives NotFound with ENOENT and its system text, and leaves the pid at 0.
    EXPECT_FALSE(platform::Processes().Launch(spec, pid, error));
    EXPECT_EQ(error.kind, platform::LaunchFailure::NotFound);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.text, std::strerror(ENOENT));
    EXPECT_EQ(pid, 0);

    spec.program = "/bin/true";
    ASSERT_TRUE(platform::Processes().Launch(spec, pid, error)) << error.text;
    EXPECT_EQ(error.kind, platform::LaunchFailure::NoFailure);
    // It ends by itself; asking after it collects it, so no zombie stays
    // (a zombie keeps its proc entry; nothing else here collects children).
    EXPECT_TRUE(WaitUntil([&] {
        return !IsProcessRunning("true", pid) &&
               !std::filesystem::exists("/proc/" + std::to_string(pid));
    }));
}

// A folder path cannot be executed, even by root, so the launch reports AccessDenied with EACCES.
TEST(ProcessesTest, LaunchReportsWhatNoOneMayRunAsAccessDenied) {
    // A folder is not a program, for root neither.
    TempFolder temp("horalis-processes");
    platform::LaunchSpec spec;
    spec.program = temp.Path().string();
    long pid = 0;
    platform::LaunchError error;
    EXPECT_FALSE(platform::Processes().Launch(spec, pid, error));
    EXPECT_EQ(error.kind, platform::LaunchFailure::AccessDenied);
    EXPECT_EQ(error.code, EACCES);
    EXPECT_EQ(pid, 0);
}

// TRunAs turns launch errors into fixed texts and passes each message to the callback, prefixed
// "RunAs: ".
TEST(RunAsTest, FailuresAreToldInTheAgentsOwnWords) {
    TempFolder temp("horalis-runas");
    std::vector<std::string> messages;
    TRunAs runAs([&](const std::string& message) { messages.push_back(message); });
    EXPECT_FALSE(runAs.RunProgram("/no/such/program", {"/P"}, true, false));
    // The text quotes the program and its arguments joined by a space.
    EXPECT_EQ(runAs.ErrorText(), "Command or filename not found: \"/no/such/program /P\"");
    EXPECT_EQ(runAs.LastError(), ENOENT);
    EXPECT_EQ(runAs.ProcessID(), 0);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "RunAs: " + runAs.ErrorText());

    EXPECT_FALSE(runAs.RunProgram(temp.Path().string(), {}, true, false));
    EXPECT_EQ(runAs.ErrorText(), "Access Denied");
    EXPECT_EQ(runAs.LastError(), EACCES);

    // With the last flag set the call waits for the program, as the final message shows; a success
    // clears the error text.
    EXPECT_TRUE(runAs.RunProgram("/bin/true", {}, true, true));
    EXPECT_EQ(runAs.ErrorText(), "");
    EXPECT_GT(runAs.ProcessID(), 0);
    EXPECT_EQ(messages.back(), "RunAs: Waiting for App to complete");
}

TEST(ProcessesTest, LaunchAsAnotherUserTakesTheirIdentityAndOnlyTheGivenEnvironment) {
    // Changing to another uid needs root, so without it the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start programs as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    platform::LaunchSpec spec;
    spec.program = "/bin/sleep";
    spec.arguments = {"1000"};
    spec.uid = nobody->pw_uid;
    spec.gid = nobody->pw_gid;
    spec.userName = nobody->pw_name;
    spec.environment = {"ONLY=this"};
    // The working folder does not exist, yet the launch must still succeed.
    spec.workingFolder = "/no/such/folder";
    long pid = 0;
    platform::LaunchError error;
    ASSERT_TRUE(platform::Processes().Launch(spec, pid, error)) << error.text;
    EXPECT_EQ(ProcessUid(pid), static_cast<long>(nobody->pw_uid));
    // Only the given environment reaches the program; nothing is inherited from the test process.
    EXPECT_EQ(ProcessEnvironment(pid), std::vector<std::string>{"ONLY=this"});
    // While the new program starts it may hold a file of its own open for a
    // moment (its locale); a descriptor of ours would stay for good.
    EXPECT_TRUE(WaitUntil([&] { return ProcessDescriptors(pid).size() == 3u; }))
        << ProcessDescriptors(pid).size() << " descriptors";
    // Its own session: a signal to our group does not reach it.
    EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
    EXPECT_EQ(StopProcess(pid, 5000), platform::StoppedCleanly);
}

} // namespace
} // namespace horalis::test

namespace horalis::test {
namespace {

// A stopped process must not be reported within 300 ms. A killed one must be reported, and exactly
// once, as the count after dropping the watch shows.
TEST(ProcessesTest, AnEndWatchReportsAKillAtOnceButNotAStop) {
    TempFolder temp("horalis-end-watch");
    BackgroundProcess sleeper("/bin/sleep", {"1000"}, temp.File("sleep.log"));
    ASSERT_GT(sleeper.Pid(), 0);
    std::atomic<int> ends{0};
    std::string error;
    auto watch = platform::Processes().WatchProcessEnd(
        sleeper.Pid(), [&] { ++ends; }, &error);
    ASSERT_NE(watch, nullptr) << error;

    // Stopped is not ended.
    sleeper.Signal(SIGSTOP);
    EXPECT_FALSE(WaitUntil([&] { return ends.load() > 0; }, std::chrono::milliseconds(300)));
    sleeper.Signal(SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return ends.load() > 0; }));
    watch.reset();
    EXPECT_EQ(ends.load(), 1);

    // A process that has gone already is reported at once.
    std::atomic<int> goneEnds{0};
    // The sleeper has exited before the watch is made, so the callback must run before
    // WatchProcessEnd returns; the count is read with no wait.
    sleeper.WaitForExit(std::chrono::seconds(10));
    auto late = platform::Processes().WatchProcessEnd(
        sleeper.Pid(), [&] { ++goneEnds; }, &error);
    EXPECT_EQ(goneEnds.load(), 1);
}

// Dropping the watch before the kill means its callback never runs.
TEST(ProcessesTest, AnEndWatchThatIsDroppedReportsNothing) {
    TempFolder temp("horalis-end-watch");
    BackgroundProcess sleeper("/bin/sleep", {"1000"}, temp.File("sleep.log"));
    std::atomic<int> ends{0};
    auto watch = platform::Processes().WatchProcessEnd(
        sleeper.Pid(), [&] { ++ends; }, nullptr);
    ASSERT_NE(watch, nullptr);
    watch.reset();
    sleeper.Kill();
    sleeper.WaitForExit(std::chrono::seconds(10));
    EXPECT_EQ(ends.load(), 0);
}

TEST(ProcessesTest, ProcessesOfAUserAreListedWithImageAndArguments) {
    TempFolder temp("horalis-user-processes");
    BackgroundProcess sleeper("/bin/sleep", {"1001"}, temp.File("sleep.log"));
    ASSERT_GT(sleeper.Pid(), 0);
    // ProcessesOfUser takes the uid as decimal text.
    const auto ours = platform::Processes().ProcessesOfUser(std::to_string(::geteuid()));
    const auto found = std::find_if(ours.begin(), ours.end(), [&](const auto& process) {
        return process.pid == static_cast<long>(sleeper.Pid());
    });
    ASSERT_NE(found, ours.end());
    EXPECT_EQ(std::filesystem::path(found->imagePath).filename(), "sleep");
    // The arguments include the program path as their first item.
    EXPECT_EQ(found->arguments, (std::vector<std::string>{"/bin/sleep", "1001"}));
    // Nobody else's, and never ourselves.
    const auto others = platform::Processes().ProcessesOfUser(std::to_string(::geteuid() + 4242));
    EXPECT_TRUE(std::none_of(others.begin(), others.end(), [&](const auto& process) {
        return process.pid == static_cast<long>(sleeper.Pid());
    }));
    EXPECT_TRUE(std::none_of(ours.begin(), ours.end(), [](const auto& process) {
        return process.pid == static_cast<long>(::getpid());
    }));
    EXPECT_TRUE(platform::Processes().ProcessesOfUser("not a user").empty());
}

} // namespace
} // namespace horalis::test
