// HoraSrv as a service: its unit, its status, stop requests and readiness.
#include "ServerProcessSupport.h"

#include "core/ThisProduct.h"
#include "platform/ServiceControl.h"
#include "platform/linux/ServiceRuntime.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace horalis::test {
namespace {

// Makes this test process look in the server's folders for units and
// control sockets.
class SameFolders {
public:
    explicit SameFolders(const ServerProcess& server) {
        for (const auto& entry : server.Environment()) {
            const auto name = entry.substr(0, entry.find('='));
            if (name == "HORALIS_RUNTIME_DIR" || name == "HORALIS_UNIT_DIR")
                setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
        }
    }
    ~SameFolders() {
        unsetenv("HORALIS_RUNTIME_DIR");
        unsetenv("HORALIS_UNIT_DIR");
    }
};

RunResult RunHoraSrv(const ServerProcess& server, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--config", server.ConfigFile(), "--settings",
                                         server.DatabaseSettingsFile()});
    return server.Run(std::string(HORALIS_BIN_DIR) + "/HoraSrv", arguments);
}

// Runs `body` in a child process under the unprivileged user "nobody";
// returns its exit status.
int AsNobody(const std::function<int()>& body) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HoraSrvServiceProcessTest, InstallWritesTheUnitThatRunsThisProgram) {
    if (platform::service_runtime::SystemdRuns())
        GTEST_SKIP() << "would install into the real systemd";
    ServerProcess server;
    SameFolders folders(server);
    const std::string unit = server.Root() + "/units/HoraSrv.service";

    RunResult result = RunHoraSrv(server, {"/install"});
    ASSERT_EQ(result.status, 0) << result.AllOutput();
    const std::string text = ReadTextFile(unit);
    EXPECT_NE(text.find("Type=notify\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Description=Horalis Service\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExecStart=\"" + std::string(HORALIS_BIN_DIR) +
                        "/HoraSrv\" \"--config\" \"" + server.ConfigFile() +
                        "\" \"--settings\" \"" + server.DatabaseSettingsFile() + "\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(GetServiceStatus("", "HoraSrv"), platform::ServiceStopped);

    // Installed and stopped: a second install is refused.
    result = RunHoraSrv(server, {"/INSTALL"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.AllOutput().find("already installed"), std::string::npos)
        << result.AllOutput();

    // Without systemd there is nothing to start it with.
    result = RunHoraSrv(server, {"/start"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.AllOutput().find("systemd is not running"), std::string::npos)
        << result.AllOutput();

    result = RunHoraSrv(server, {"/uninstall"});
    ASSERT_EQ(result.status, 0) << result.AllOutput();
    EXPECT_FALSE(std::filesystem::exists(unit));
    result = RunHoraSrv(server, {"/uninstall"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.AllOutput().find("not installed"), std::string::npos) << result.AllOutput();
}

TEST(HoraSrvServiceProcessTest, RunningServerReportsRunningAndStopsOnAnAllowedRequest) {
    if (platform::service_runtime::SystemdRuns())
        GTEST_SKIP() << "systemd answers for itself here";
    ServerProcess server;
    SameFolders folders(server);
    // The unprivileged user must reach the control socket's folder.
    ASSERT_EQ(::chmod(server.Root().c_str(), 0755), 0);
    EXPECT_EQ(GetServiceStatus("", "HoraSrv"), platform::ServiceNotInstalled);
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(GetServiceStatus("", "HoraSrv"), platform::ServiceRunning);
    // The server takes no custom codes.
    EXPECT_FALSE(SendServiceControl("", "HoraSrv", ControlFetchTemplateAgain));

    // Anyone may ask for the status; only root and the service's user may stop it.
    EXPECT_EQ(AsNobody([] { return GetServiceStatus("", "HoraSrv"); }), platform::ServiceRunning);
    EXPECT_EQ(AsNobody([] { return StopService("", "HoraSrv") ? 1 : 0; }), 0);
    LineClient stillThere(server.Port());
    EXPECT_EQ(stillThere.ReadLine(), "Tellwright HoralisServerService");

    EXPECT_TRUE(StopService("", "HoraSrv"));
    EXPECT_EQ(server.WaitForExit(), 0);
    EXPECT_EQ(GetServiceStatus("", "HoraSrv"), platform::ServiceNotInstalled);
}

TEST(HoraSrvServiceProcessTest, ReadyIsReportedOnlyOnceTheListenerAccepts) {
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    // Start returns at READY=1: a connection must succeed at once.
    LineClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.ReadLine(), "Tellwright HoralisServerService");
    const auto& first = server.Notifications().front();
    EXPECT_EQ(first.rfind("READY=1\n", 0), 0u) << first;
    EXPECT_NE(first.find("STATUS=Listening on port " + std::to_string(server.Port())),
              std::string::npos);
}

TEST(HoraSrvServiceProcessTest, SecondInstanceOnTheSameControlSocketRefusesToRun) {
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    // Same folders and port 0: only the control socket can tell them apart.
    const RunResult second = RunHoraSrv(server, {});
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.AllOutput().find("already running"), std::string::npos) << second.AllOutput();
}

} // namespace
} // namespace horalis::test
