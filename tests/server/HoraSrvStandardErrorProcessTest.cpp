// What HoraSrv tells a service manager on standard error: its errors, its
// start and its stop, with the log off, as plain lines or, when standard
// error is the journal's stream, with the journal's priority prefixes.
#include "ServerProcessSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace horalis::test {
namespace {

// How a line of priority `priority` ("3", "5") reads in either form.
std::string Expected(bool journal, const std::string& priority, const std::string& message) {
    return (journal ? "<" + priority + ">" : std::string("HoraSrv: ")) + message + "\n";
}

// Standard error is the journal's stream when the variable names its file;
// one that names another file (inherited from elsewhere) does not count.
void UseJournal(ServerProcess& server, bool journal) {
    server.AddEnvironment(JournalStreamFor(journal ? server.OutputFile() : server.ConfigFile()));
}

// Each line of `output` once, as it must begin a line.
void ExpectLines(const std::string& output, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        const auto at = output.find(line);
        EXPECT_TRUE(at != std::string::npos && (at == 0 || output[at - 1] == '\n'))
            << "missing: " << line << "in:\n"
            << output;
        EXPECT_EQ(output.find(line, at + 1), std::string::npos) << "twice: " << line;
    }
}

const std::string Version = HORALIS_VERSION;

class HoraSrvStandardErrorTest : public ::testing::TestWithParam<bool> {};

TEST_P(HoraSrvStandardErrorTest, StartAndStopAreToldWithTheLogOff) {
    const bool journal = GetParam();
    ServerProcess server;
    UseJournal(server, journal);
    ASSERT_TRUE(server.Start()) << server.Output();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
    const std::string port = std::to_string(server.Port());
    ExpectLines(server.Output(),
                {Expected(journal, "5", "HoraSrv v" + Version + " Service Starting"),
                 Expected(journal, "5", "HoraSrv Service Started - Listening on Port " + port),
                 Expected(journal, "5", "HoraSrv Service Stopping"),
                 Expected(journal, "5", "HoraSrv Service Stopped")});
    // The log stays off.
    EXPECT_FALSE(std::filesystem::exists(server.LogFile()));
}

TEST_P(HoraSrvStandardErrorTest, APortInUseIsAnError) {
    const bool journal = GetParam();
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    // With the log on, too: its lines stay as they were.
    ServerProcess server("Debug=1");
    WriteTextFile(server.ConfigFile(),
                  "[Settings]\nPort=" + port + "\nBindAddress=127.0.0.1\nDebug=1\n");
    UseJournal(server, journal);
    EXPECT_EQ(server.RunToExit(), 1) << server.Output();
    ::close(blocker);
    const std::string output = server.Output();
    ExpectLines(output,
                {Expected(journal, "5", "HoraSrv v" + Version + " Service Starting"),
                 // The supervisor is told why, too.
                 Expected(journal, "3",
                          "Error Binding to Port " + port + ": bind: Address already in use")});
    EXPECT_EQ(output.find("Service Started"), std::string::npos) << output;
    EXPECT_NE(server.Log().find(" - Error Binding to Port " + port + "\n"), std::string::npos)
        << server.Log();
}

TEST_P(HoraSrvStandardErrorTest, SettingsAndDatabaseFailuresAreErrors) {
    const bool journal = GetParam();
    {
        ServerProcess server;
        WriteTextFile(server.ConfigFile(), "[Settings]\nBindAddress=127.0.0.1\nPort=99999\n");
        UseJournal(server, journal);
        EXPECT_EQ(server.RunToExit(), 1) << server.Output();
        ExpectLines(
            server.Output(),
            {Expected(journal, "3",
                      "Error: " + server.ConfigFile() +
                          ", line 3: [Settings] Port=99999: not a number from 0 to 65535")});
    }
    {
        ServerProcess probe;
        const std::string nowhere = probe.Root() + "/nowhere/";
        ServerProcess server("", "[Storage]\nHostName=\nPath=" + nowhere + "\n");
        UseJournal(server, journal);
        EXPECT_EQ(server.RunToExit(), 1) << server.Output();
        ExpectLines(
            server.Output(),
            {Expected(journal, "3", "Cannot find storage file: " + nowhere + "Horalis.fdb")});
    }
}

INSTANTIATE_TEST_SUITE_P(PlainOrJournal, HoraSrvStandardErrorTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Journal" : "Plain"; });

} // namespace
} // namespace horalis::test
