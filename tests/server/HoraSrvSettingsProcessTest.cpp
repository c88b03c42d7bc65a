// HoraSrv tried as a new administrator would: settings that are missing,
// broken or out of range, a database that is not there, a reload, the status.
#include "ServerProcessSupport.h"

#include "platform/linux/ServiceRuntime.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace horalis::test {
namespace {

// Passes the arguments exactly as given, with no --config or --settings added; Run still supplies
// the server's environment and runs it with the server's root as its working folder.
RunResult RunHoraSrv(const ServerProcess& server, const std::vector<std::string>& arguments) {
    return server.Run(std::string(HORALIS_BIN_DIR) + "/HoraSrv", arguments);
}

// Each command names the missing file in a different place, including alongside /install, so the
// existence check must come before any action. The absence of "listening" shows the program
// stopped before opening a listener.
TEST(HoraSrvSettingsProcessTest, AFileNamedOnTheCommandLineMustExist) {
    ServerProcess server;
    const std::string missing = server.Root() + "/missing.ini";
    const std::vector<std::vector<std::string>> commands = {
        {"--config", missing, "--settings", server.DatabaseSettingsFile()},
        {"--config", server.ConfigFile(), "--settings", missing},
        {"--config", missing, "/install"},
    };
    for (const auto& command : commands) {
        const RunResult result = RunHoraSrv(server, command);
        EXPECT_EQ(result.status, 2) << result.AllOutput();
        EXPECT_NE(result.AllOutput().find(missing + ": no such file"), std::string::npos)
            << result.AllOutput();
        EXPECT_EQ(result.AllOutput().find("listening"), std::string::npos) << result.AllOutput();
    }
}

TEST(HoraSrvSettingsProcessTest, ValuesThatCannotBeUsedStopTheStartAndNameFileLineAndKey) {
    struct Case {
        std::string setting; // line 3, after [Settings] and BindAddress
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Port=99999", "line 3: [Settings] Port=99999: not a number from 0 to 65535"},
        {"Port=abc", "line 3: [Settings] Port=abc: not a number from 0 to 65535"},
        {"Debug=maybe", "line 3: [Settings] Debug=maybe: not 0 or 1"},
        {"ReadTimeout=0", "line 3: [Settings] ReadTimeout=0: not a number from 1 to 86400"},
    };
    for (const auto& c : cases) {
        ServerProcess server;
        WriteTextFile(server.ConfigFile(), "[Settings]\nBindAddress=127.0.0.1\n" + c.setting + "\n");
        EXPECT_EQ(server.RunToExit(), 1) << server.Output();
        const std::string output = server.Output();
        EXPECT_NE(output.find("Error: " + server.ConfigFile() + ", " + c.expected),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("listening"), std::string::npos) << output;
    }
}

TEST(HoraSrvSettingsProcessTest, LinesThatMeanNothingAreWarnedAboutAndTheServerRuns) {
    ServerProcess server("Debug=1\n[Security\nSessionText a secret\n");
    // The database settings, too, with a broken line before the section.
    WriteTextFile(server.DatabaseSettingsFile(),
              "Path /nowhere\n" + ReadTextFile(server.DatabaseSettingsFile()));
    ASSERT_TRUE(server.Start()) << server.Output();
    const std::string output = server.Output();
    EXPECT_NE(output.find("Warning: " + server.ConfigFile() +
                          ", line 5: not a setting (name=value) nor a section ([name]): [Security"),
              std::string::npos)
        << output;
    // A line that may hold a secret is named by its first word only.
    EXPECT_NE(output.find(", line 6: not a setting (name=value) nor a section ([name]): "
                          "SessionText ...\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("secret"), std::string::npos) << output;
    EXPECT_NE(output.find("Warning: " + server.DatabaseSettingsFile() + ", line 1: "),
              std::string::npos)
        << output;
    // The log says which files were read, and what was wrong in them.
    EXPECT_TRUE(server.WaitForLog("Settings: " + server.ConfigFile() + "\n"));
    EXPECT_TRUE(server.WaitForLog("Database settings: " + server.DatabaseSettingsFile() + "\n"));
    EXPECT_TRUE(server.WaitForLog("Warning: " + server.ConfigFile() + ", line 5: "));
    EXPECT_EQ(server.Log().find("secret"), std::string::npos);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

// The database path names a folder inside the probe's root that is never created. The [Storage]
// Port range starts at 1, unlike the 0 allowed for [Settings] Port, and the message must reach
// both standard error and the log.
TEST(HoraSrvSettingsProcessTest, ADatabaseThatCannotBeOpenedEndsTheStartWithTheReason) {
    struct Case {
        std::string databaseSettings;
        std::string expected;
    };
    // This server is never started; it only provides a fresh root folder for the path.
    ServerProcess probe;
    const std::string nowhere = probe.Root() + "/nowhere/";
    const std::vector<Case> cases = {
        {"[Storage]\nHostName=\nPath=" + nowhere + "\n",
         "Cannot find storage file: " + nowhere + "Horalis.fdb"},
        {"[Storage]\nHostName=\nPort=99999\nPath=" + nowhere + "\n",
         "line 3: [Storage] Port=99999: not a number from 1 to 65535"},
    };
    for (const auto& c : cases) {
        ServerProcess server("Debug=1", c.databaseSettings);
        EXPECT_EQ(server.RunToExit(), 1) << server.Output();
        EXPECT_NE(server.Output().find(c.expected), std::string::npos) << server.Output();
        EXPECT_NE(server.Log().find(c.expected), std::string::npos) << server.Log();
    }
}

// Debug is off at start, so no log file exists yet. After Debug=1 is added and the hangup arrives,
// the log appears and names the file that was read again. The greeting on a new connection shows
// the listener survived the reload.
TEST(HoraSrvSettingsProcessTest, HangupReadsTheSettingsAgainWithoutEndingTheServer) {
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_FALSE(std::filesystem::exists(server.LogFile()));
    WriteTextFile(server.ConfigFile(), ReadTextFile(server.ConfigFile()) + "Debug=1\nReadTimeout=61\n");
    server.Signal(SIGHUP);
    EXPECT_TRUE(server.WaitForNotification("RELOADING=1"));
    EXPECT_TRUE(server.WaitForLog("Settings read again from " + server.ConfigFile() + "\n"));
    // ReadTimeout=61 is a value that cannot be applied to the running server, so the reload must
    // say it waits for the next start.
    EXPECT_TRUE(server.WaitForLog("take effect at the next start\n"));
    LineClient client(server.Port());
    EXPECT_EQ(client.ReadLine(), "Tellwright HoralisServerService");
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

// The status is read from the test's own runtime folder, so this is skipped wherever systemd would
// answer instead.
TEST(HoraSrvSettingsProcessTest, StatusPrintsTheStateCodeAndItsMeaning) {
    if (platform::service_runtime::SystemdRuns())
        GTEST_SKIP() << "systemd answers for itself here";
    ServerProcess server;
    RunResult result = RunHoraSrv(server, {"/status"});
    // Nothing is running yet: the printed state code is 1 and the exit status is 3.
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.AllOutput(), "HoraSrv: 1 not installed\n");
    ASSERT_TRUE(server.Start()) << server.Output();
    // The upper-case option shows the command is matched without regard to case; a running server
    // is state code 3 with exit status 0.
    result = RunHoraSrv(server, {"/STATUS"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.AllOutput(), "HoraSrv: 3 running\n");
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

} // namespace
} // namespace horalis::test
