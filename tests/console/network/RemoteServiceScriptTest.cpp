// The service script's systemd branch, run as on a PC where systemd runs: in
// a mount namespace of the test's own, /run/systemd/system and the unit
// folder are folders of the test, and `systemctl` is a stand-in that records
// its calls and answers "show" with the states the test sets. (The s6 branch
// runs against real supervisors in the SSH tests.)
#include "console/network/RemoteServiceScript.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace horalis {
namespace {

namespace fs = std::filesystem;
using Verb = TRemoteServiceScript::Verb;

// Each test gets its own temporary folder, and every Run works inside it. SetUp skips unless the
// test runs as root and both real systemd folders exist, because Run bind-mounts the test's
// folders over them.
class SystemdPC : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a mount namespace needs root";
        if (!fs::is_directory("/etc/systemd/system") || !fs::is_directory("/run/systemd"))
            GTEST_SKIP() << "no systemd folders to mount over";
        // After the bind mount, run-systemd/system shows up as /run/systemd/system, so while that
        // subfolder exists the script sees systemd as running. units covers /etc/systemd/system,
        // and scratch is the working folder of each run.
        fs::create_directories(m_temp.File("run-systemd/system"));
        fs::create_directories(m_temp.File("units"));
        fs::create_directories(m_temp.File("bin"));
        fs::create_directories(m_temp.File("scratch"));
        const std::string systemctl = m_temp.File("bin/systemctl");
        // The script appends its arguments to "calls" and exits 1 whenever a file named "fail"
        // exists, before printing anything. For "show" it prints the "state" file; every other
        // call succeeds silently.
        test::WriteTextFile(systemctl,
                            "#!/bin/sh\n"
                            "echo \"$*\" >> '" + m_temp.File("calls") + "'\n"
                            "[ -f '" + m_temp.File("fail") + "' ] && exit 1\n"
                            "[ \"$1\" = show ] && cat '" + m_temp.File("state") + "'\n"
                            "exit 0\n");
        // Mode 0755, so the script can be run as a program found on PATH.
        fs::permissions(systemctl, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
        // The starting state is an unknown, inactive unit, which the status table maps to code 1.
        SetState("LoadState=not-found\nActiveState=inactive\n");
    }

    void SetState(const std::string& text) { test::WriteTextFile(m_temp.File("state"), text); }
    // Removing the subfolder makes /run/systemd/system absent inside the namespace while
    // /run/systemd itself is still mounted.
    void SetSystemdRuns(bool runs) {
        if (runs)
            fs::create_directories(m_temp.File("run-systemd/system"));
        else
            fs::remove_all(m_temp.File("run-systemd/system"));
    }

    // Runs one verb as the console would on the PC; the exit code and output.
    test::RunResult Run(Verb verb, const std::string& unitText = {}) {
        // no-scan is a path SetUp never creates, and program is the folder the request names for
        // the service's files.
        TRemoteServiceScript::Request request;
        request.verb = verb;
        request.serviceName = "HoraClient";
        request.scanFolders = {m_temp.File("no-scan")};
        request.unitText = unitText;
        request.runText = "#!/bin/sh\nexec true\n";
        request.folder = m_temp.File("program");
        // The mounts and the PATH change live only in the shell that unshare starts with its own
        // mount namespace and private propagation, so the host's real systemd folders never
        // change. The steps are chained with &&, so the script's command runs only when both
        // mounts succeeded.
        const std::string inside =
            "mount --bind '" + m_temp.File("run-systemd") + "' /run/systemd && " +
            "mount --bind '" + m_temp.File("units") + "' /etc/systemd/system && " +
            "PATH='" + m_temp.File("bin") + "':$PATH && export PATH && " +
            TRemoteServiceScript::Command(request);
        return test::RunProgram("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", inside},
                                m_temp.File("scratch"));
    }

    // Returns the calls recorded since the last check and deletes the record, so each check sees
    // only new calls; it returns an empty string when nothing was called.
    std::string Calls() {
        const std::string file = m_temp.File("calls");
        std::string text = fs::exists(file) ? test::ReadTextFile(file) : "";
        fs::remove(file);
        return text;
    }

    test::TempFolder m_temp{"horalis-systemd-pc"};
};

TEST_F(SystemdPC, TheStateCodeComesFromTheUnitsLoadAndActiveStates) {
    struct Case {
        const char* state; // what "systemctl show" prints; nullptr: systemctl fails
        const char* code;
    };
    const Case cases[] = {
        {"LoadState=not-found\nActiveState=inactive\n", "1"},
        {"LoadState=loaded\nActiveState=inactive\n", "2"},
        {"LoadState=loaded\nActiveState=failed\n", "2"},
        {"LoadState=loaded\nActiveState=active\n", "3"},
        {"LoadState=loaded\nActiveState=reloading\n", "3"},
        {"LoadState=loaded\nActiveState=activating\n", "4"},
        {"", "1"},
        {nullptr, "0"},
    };
    // A case either writes the state and removes "fail", or creates "fail" so that every systemctl
    // call exits 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state != nullptr ? c.state : "systemctl fails");
        if (c.state != nullptr) {
            SetState(c.state);
            fs::remove(m_temp.File("fail"));
        } else {
            test::WriteTextFile(m_temp.File("fail"), "");
        }
        // Status exits 0 even when systemctl fails and prints the code on stdout. For example,
        // LoadState=loaded with ActiveState=activating gives "4\n", and empty show output gives
        // "1\n", the same as not-found.
        const auto result = Run(Verb::Status);
        EXPECT_EQ(result.status, 0) << result.AllOutput();
        EXPECT_EQ(result.out, std::string(c.code) + "\n");
        // Each status query makes exactly one show call asking for the two properties of
        // HoraClient.service.
        EXPECT_EQ(Calls(), "show -p LoadState -p ActiveState -- HoraClient.service\n");
    }
}

TEST_F(SystemdPC, RegisterStartStopAndRemoveGoThroughSystemctl) {
    const std::string unit = "[Unit]\nDescription=Horalis agent\n[Service]\n"
                             "ExecStart=\"/opt/horalis/HoraCli\" --config \"/opt/horalis/HoraCli.ini\"\n";
    const std::string unitFile = m_temp.File("units/HoraClient.service");

    // Register writes the unit through the bind mount with mode 0644 and leaves no .part file
    // behind. It then calls daemon-reload before enable, in that order.
    auto result = Run(Verb::Register, unit);
    ASSERT_EQ(result.status, 0) << result.AllOutput();
    EXPECT_EQ(test::ReadTextFile(unitFile), unit);
    struct stat info {};
    ASSERT_EQ(::stat(unitFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_FALSE(fs::exists(unitFile + ".part"));
    EXPECT_EQ(Calls(), "daemon-reload\nenable -- HoraClient.service\n");

    // Start and stop each make a single call with --no-block.
    result = Run(Verb::Start);
    EXPECT_EQ(result.status, 0) << result.AllOutput();
    EXPECT_EQ(Calls(), "start --no-block -- HoraClient.service\n");

    result = Run(Verb::Stop);
    EXPECT_EQ(result.status, 0) << result.AllOutput();
    EXPECT_EQ(Calls(), "stop --no-block -- HoraClient.service\n");

    // Remove makes the unit file disappear, and its calls are disable --now followed by
    // daemon-reload.
    result = Run(Verb::Remove);
    EXPECT_EQ(result.status, 0) << result.AllOutput();
    EXPECT_FALSE(fs::exists(unitFile));
    EXPECT_EQ(Calls(), "disable --now -- HoraClient.service\ndaemon-reload\n");
}

TEST_F(SystemdPC, ARefusingSystemctlFailsTheStepAndSystemdNotRunningIsNoManager) {
    // While "fail" exists, every systemctl call exits 1, so both register and start must report
    // failure.
    test::WriteTextFile(m_temp.File("fail"), "");
    EXPECT_NE(Run(Verb::Register, "[Unit]\n").status, 0);
    EXPECT_NE(Run(Verb::Start).status, 0);
    fs::remove(m_temp.File("fail"));
    // This call only discards the calls of the failing steps, so the check after Start sees a
    // clean record.
    Calls();

    // systemctl is there but systemd does not run, and no supervisor either.
    SetSystemdRuns(false);
    // With /run/systemd/system gone and no supervisor, the script exits with NoServiceManager and
    // never calls systemctl.
    const auto result = Run(Verb::Start);
    EXPECT_EQ(result.status, TRemoteServiceScript::NoServiceManager);
    EXPECT_NE(result.AllOutput().find("no service manager found"), std::string::npos) << result.AllOutput();
    EXPECT_EQ(Calls(), "");
}

} // namespace
} // namespace horalis
