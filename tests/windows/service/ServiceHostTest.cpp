// The service host under Wine's service control manager and from a console,
// driven through WindowsServiceControl, ControlService and the control pipe.
#include "platform/ServiceControl.h"
#include "platform/windows/ControlPipe.h"
#include "platform/windows/WideText.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"
#include "windows/service/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#undef StartService

#include <memory>
#include <string>
#include <vector>

namespace horalis::test {
namespace {

using namespace std::chrono_literals;
using platform::Widen;

// Shorthand for the platform's service control, through which the tests install, start, stop,
// query and send codes.
const platform::IServiceControl& Control() {
    return platform::ServiceControl();
}

// The probe lies next to the test binary. The tests pass it a service name and a log path, and
// then wait for the lines it writes, such as "ready", "stop", "stopped" and "control ...".
std::string Probe() {
    return ProgramFolder() + "\\horalis_service_probe.exe";
}

// ControlService as any program would call it: the host cannot tell who sent it.
bool ControlThroughManager(const std::string& name, DWORD code, DWORD* error = nullptr) {
    // Only connect rights on the manager are asked for, and on the service only the
    // user-defined-control and pause/continue rights. The latter is what
    // SERVICE_CONTROL_PARAMCHANGE needs. If either open fails, ok is false and error gets that
    // failure's code.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager
                            ? OpenServiceW(manager, Widen(name).c_str(),
                                           SERVICE_USER_DEFINED_CONTROL | SERVICE_PAUSE_CONTINUE)
                            : nullptr;
    SERVICE_STATUS status{};
    const bool ok = service != nullptr && ControlService(service, code, &status);
    if (error != nullptr)
        *error = ok ? 0 : GetLastError();
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return ok;
}

// A pipe client that says what it is told to (or nothing) and stays.
HANDLE OpenPipe(const std::string& name) {
    // Share mode 0 and OPEN_EXISTING connect to one instance of the host's pipe.
    // INVALID_HANDLE_VALUE comes back when no instance can be had.
    return CreateFileW(platform::ControlPipeName(name).c_str(), GENERIC_READ | FILE_WRITE_DATA, 0,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// SetUp installs a uniquely named probe service and TearDown removes it, unless a test has already
// uninstalled it and cleared m_installed.
class ServiceUnderManager : public ::testing::Test {
protected:
    void SetUp() override {
        m_name = UniqueServiceName("HoralisProbe");
        m_log = m_folder.File("probe.log");
        // The name must be unused before installing, so a service left over from an earlier run
        // cannot stand in for the new one.
        ASSERT_EQ(Control().GetServiceStatus("", m_name), platform::ServiceNotInstalled);
        platform::ServiceDefinition definition;
        definition.name = m_name;
        // The manager's display names are unique too.
        definition.description = "Horalis host test " + m_name;
        definition.executable = Probe();
        definition.arguments = {m_name, m_log};
        std::string error;
        ASSERT_TRUE(Control().InstallService(definition, &error)) << error;
        m_installed = true;
    }
    void TearDown() override {
        if (m_installed) {
            std::string error;
            EXPECT_TRUE(Control().UninstallService(m_name, &error)) << error;
        }
    }
    void StartService() {
        std::string error;
        ASSERT_TRUE(Control().StartService(m_name, &error)) << error;
        // Waiting for "ready" keeps tests from sending codes or pipe requests before the probe has
        // logged that it is up.
        ASSERT_TRUE(WaitUntil([&] { return HasLine(m_log, "ready"); }, 30s));
    }

    TempFolder m_folder{"horalis-service"};
    std::string m_name;
    std::string m_log;
    bool m_installed = false;
};

TEST_F(ServiceUnderManager, StatusFollowsInstallStartStopAndUninstall) {
    EXPECT_EQ(Control().GetServiceStatus("", m_name), platform::ServiceStopped);
    StartService();
    EXPECT_EQ(Control().GetServiceStatus("", m_name), platform::ServiceRunning);
    // The pipe says so too.
    std::string answer;
    EXPECT_TRUE(platform::AskControlPipe(m_name, "STATUS", answer));
    EXPECT_EQ(answer, "RUNNING");

    // Only the stop request is checked at once. The manager's status and the probe's "stopped"
    // line come later, hence the waits. A second stop finds nothing running and must fail.
    EXPECT_TRUE(Control().StopService("", m_name));
    EXPECT_TRUE(WaitUntil(
        [&] { return Control().GetServiceStatus("", m_name) == platform::ServiceStopped; }, 30s));
    EXPECT_TRUE(HasLine(m_log, "stop"));
    EXPECT_TRUE(WaitUntil([&] { return HasLine(m_log, "stopped"); }, 30s));
    EXPECT_FALSE(Control().StopService("", m_name)) << "nothing runs that could stop";

    std::string error;
    ASSERT_TRUE(Control().UninstallService(m_name, &error)) << error;
    // Cleared so TearDown does not uninstall a second time.
    m_installed = false;
    EXPECT_TRUE(WaitUntil(
        [&] { return Control().GetServiceStatus("", m_name) == platform::ServiceNotInstalled; },
        30s));
}

TEST_F(ServiceUnderManager, InstalledServiceIsNotInstalledTwice) {
    platform::ServiceDefinition definition;
    definition.name = m_name;
    definition.executable = Probe();
    std::string error;
    // SetUp already installed this name, so a second install must fail and give a reason.
    EXPECT_FALSE(Control().InstallService(definition, &error));
    EXPECT_NE(error, "");
}

TEST_F(ServiceUnderManager, CodesThroughThePipeCarryTheSender) {
    StartService();
    const long self = static_cast<long>(GetCurrentProcessId());
    // The log shows the sender as this process's pid, with uid 0 for an administrator and -1
    // otherwise.
    const std::string uid = RunningAsAdministrator() ? "0" : "-1";
    EXPECT_TRUE(Control().SendServiceControl("", m_name, 201));
    EXPECT_TRUE(WaitUntil([&] {
        return HasLine(m_log, "control 201 pid " + std::to_string(self) + " uid " + uid + " taken");
    }));
    // 203 is taken from the system or an administrator only.
    EXPECT_EQ(Control().SendServiceControl("", m_name, 203), uid == "0");
    EXPECT_TRUE(WaitUntil(
        [&] { return HasLineStarting(m_log, "control 203 pid " + std::to_string(self)); }));
    // Codes outside the custom range are never sent.
    EXPECT_FALSE(Control().SendServiceControl("", m_name, 1));
    EXPECT_FALSE(Control().SendServiceControl("", m_name, 256));
}

TEST_F(ServiceUnderManager, CodesThroughTheManagerHaveNoKnownSender) {
    StartService();
    // ControlService carries no sender, so pid and uid are logged as -1, and 201 is still taken.
    EXPECT_TRUE(ControlThroughManager(m_name, 201));
    EXPECT_TRUE(WaitUntil([&] { return HasLine(m_log, "control 201 pid -1 uid -1 taken"); }));
    // Refused by the handler: Windows tells the caller, Wine's manager
    // answers success whatever the handler said.
    const bool taken = ControlThroughManager(m_name, 203);
    // The refusal shows in the log whatever the caller was told.
    EXPECT_TRUE(WaitUntil([&] { return HasLine(m_log, "control 203 pid -1 uid -1 refused"); }));
    if (!RunningUnderWine()) {
        EXPECT_FALSE(taken);
    }
    // A parameter change reads the settings again.
    EXPECT_TRUE(ControlThroughManager(m_name, SERVICE_CONTROL_PARAMCHANGE));
    EXPECT_TRUE(WaitUntil([&] { return HasLine(m_log, "reload"); }));
}

TEST_F(ServiceUnderManager, SecondInstanceLearnsThatOneRuns) {
    StartService();
    const std::string log = m_folder.File("second.log");
    // A second probe started by hand with the same name finds the running one and exits with code
    // 3, while the first keeps answering over the pipe.
    WinProcess second(Probe(), {m_name, log});
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(60s), 3);
    EXPECT_TRUE(HasLineStarting(log, "already running: " + m_name));
    std::string answer;
    EXPECT_TRUE(platform::AskControlPipe(m_name, "STATUS", answer));
    EXPECT_EQ(answer, "RUNNING");
}

TEST_F(ServiceUnderManager, SilentGarbledAndVanishingClientsDoNotHurtIt) {
    StartService();
    // One that says nothing and stays.
    HANDLE silent = OpenPipe(m_name);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    // Others are served meanwhile.
    std::string answer;
    EXPECT_TRUE(platform::AskControlPipe(m_name, "STATUS", answer));
    EXPECT_EQ(answer, "RUNNING");
    struct Case {
        std::string sent;
        std::string expected; // "" when the host hangs up without an answer
    };
    // A line the host does not know gets "UNKNOWN". 300 bytes with no newline make the host hang
    // up without answering. A line of NUL bytes still counts as one unknown line.
    const std::vector<Case> cases = {
        {"HELLO\n", "UNKNOWN"},
        {"CONTROL x\n", "UNKNOWN"},
        {"CONTROL 999\n", "UNKNOWN"},
        {std::string(300, 'A'), ""},
        {std::string(10, '\0') + "\n", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        HANDLE pipe = OpenPipe(m_name);
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(pipe, c.sent.data(), static_cast<DWORD>(c.sent.size()), &done, nullptr);
        char buffer[64] = {};
        // A failed or empty read counts as no answer, which is what a hang-up must give.
        const bool read = ReadFile(pipe, buffer, sizeof buffer - 1, &done, nullptr) && done > 0;
        EXPECT_EQ(read ? std::string(buffer, done) : std::string(),
                  c.expected.empty() ? "" : c.expected + "\n")
            << "sent " << c.sent.size() << " bytes";
        CloseHandle(pipe);
    }
    // Clients that come and go at once, and more than the host serves at once.
    std::vector<HANDLE> crowd;
    // Of 80 tries, even ones close at once and odd ones stay open. Failed opens are skipped,
    // because the host serves fewer clients at once than that.
    for (int i = 0; i < 80; ++i) {
        HANDLE pipe = OpenPipe(m_name);
        if (pipe != INVALID_HANDLE_VALUE) {
            if (i % 2 == 0)
                CloseHandle(pipe);
            else
                crowd.push_back(pipe);
        }
    }
    // While the odd clients still hold their connections, the host must answer STATUS within the
    // wait.
    EXPECT_TRUE(WaitUntil([&] {
        std::string status;
        return platform::AskControlPipe(m_name, "STATUS", status) && status == "RUNNING";
    }));
    for (HANDLE pipe : crowd)
        CloseHandle(pipe);
    // The silent one was let go: its read ends.
    char buffer[8];
    DWORD done = 0;
    EXPECT_FALSE(ReadFile(silent, buffer, sizeof buffer, &done, nullptr));
    CloseHandle(silent);
    // After all this the host still takes a code and stops.
    EXPECT_TRUE(Control().SendServiceControl("", m_name, 201));
    EXPECT_TRUE(Control().StopService("", m_name));
    EXPECT_TRUE(WaitUntil([&] { return HasLine(m_log, "stopped"); }, 30s));
}

// The probe, started directly and not by the manager, still serves the pipe. A custom code reaches
// it, and a stop through the pipe ends it with exit code 0 after it logs "stop" and "stopped".
TEST(ServiceFromConsole, StopsThroughThePipeAndTakesCodes) {
    TempFolder folder("horalis-console");
    const std::string name = UniqueServiceName("HoralisConsole");
    const std::string log = folder.File("probe.log");
    WinProcess probe(Probe(), {name, log});
    ASSERT_TRUE(probe.Started());
    ASSERT_TRUE(WaitUntil([&] { return HasLine(log, "ready"); }, 60s));
    // Not the manager's: the status comes from the pipe alone.
    EXPECT_EQ(Control().GetServiceStatus("", name), platform::ServiceNotInstalled);
    EXPECT_TRUE(Control().SendServiceControl("", name, 201));
    EXPECT_TRUE(WaitUntil([&] {
        return HasLineStarting(log, "control 201 pid " + std::to_string(GetCurrentProcessId()));
    }));
    // Our own account may stop it.
    EXPECT_TRUE(Control().StopService("", name));
    EXPECT_EQ(probe.WaitForExit(30s), 0);
    EXPECT_TRUE(HasLine(log, "stop"));
    EXPECT_TRUE(HasLine(log, "stopped"));
}

TEST(ServiceFromConsole, CtrlBreakStopsIt) {
    TempFolder folder("horalis-console");
    const std::string name = UniqueServiceName("HoralisConsole");
    const std::string log = folder.File("probe.log");
    WinProcess probe(Probe(), {name, log}, true);
    ASSERT_TRUE(probe.Started());
    ASSERT_TRUE(WaitUntil([&] { return HasLine(log, "ready"); }, 60s));
    // If the break cannot be sent, the probe is stopped through the pipe so it does not outlive
    // the test. Under Wine the test is then skipped; elsewhere it fails.
    if (!SendCtrlBreak(probe.Pid())) {
        // The error is read before StopService can overwrite it.
        const DWORD error = GetLastError();
        EXPECT_TRUE(Control().StopService("", name));
        if (RunningUnderWine())
            GTEST_SKIP() << "Wine gives no way into another process's console here (error " << error
                         << ")";
        FAIL() << "the probe's console cannot be reached: error " << error;
    }
    EXPECT_EQ(probe.WaitForExit(30s), 0);
    EXPECT_TRUE(HasLine(log, "stopped"));
}

TEST(ServiceHostName, InvalidNamesAreRefused) {
    // Each name breaks a rule: it is empty, starts with a dot, or holds a space, a backslash, a
    // slash or a quote. Each entry point must refuse it. The pipe ask fails, the status is
    // ServiceManagerUnreachable rather than ServiceNotInstalled, and the install fails.
    for (const std::string name : {"", ".hidden", "a b", "a\\b", "a/b", "x\"y"}) {
        std::string answer;
        EXPECT_FALSE(platform::AskControlPipe(name, "STATUS", answer)) << name;
        EXPECT_EQ(Control().GetServiceStatus("", name), platform::ServiceManagerUnreachable)
            << name;
        platform::ServiceDefinition definition;
        definition.name = name;
        definition.executable = Probe();
        std::string error;
        EXPECT_FALSE(Control().InstallService(definition, &error)) << name;
    }
}

} // namespace
} // namespace horalis::test
