// The real HoraSrv program, talked to over 127.0.0.1 by a raw line client.
#include "ServerProcessSupport.h"

#include "core/IniFile.h"
#include "core/RandomText.h"
#include "core/TextCipher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace horalis::test {
namespace {

// Without the line end, which ReadLine strips; the greeting is followed by an empty line.
const std::string Greeting = "Tellwright HoralisServerService";

TEST(HoraSrvProcessTest, GreetsAnswersTestAndEndsSilentlyOnBye) {
    ServerProcess server("Debug=1");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.ReadLine(), Greeting);
    EXPECT_EQ(client.ReadLine(), "");
    // Commands match in any case: "test" and "TEST" both get the answer.
    client.SendLine("test");
    EXPECT_EQ(client.ReadLine(), "Test OK");
    client.SendLine("What is this");
    client.SendLine("TEST");
    // "What is this" got no reply, so the next line read is TEST's answer.
    EXPECT_EQ(client.ReadLine(), "Test OK") << "unknown commands get no reply";
    client.SendLine("bye now");
    // "bye now" closes the connection with nothing more written; both greeting lines were already
    // read.
    EXPECT_EQ(client.ReadUntilClosed(), "");
    // The log shows commands upper-cased.
    ASSERT_TRUE(server.WaitForLog("Received Command: WHAT IS THIS"));
    const std::string log = server.Log();
    EXPECT_NE(log.find(" - Connection Established with: 127.0.0.1\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - Connection: 127.0.0.1 - Received Command: TEST\n"), std::string::npos);
    EXPECT_NE(log.find(" - Handled Test Message\n"), std::string::npos);
    EXPECT_EQ(log.find("BYE"), std::string::npos) << "the listener takes BYE without a line";
}

TEST(HoraSrvProcessTest, ByeThatOnlyNormalisationMakesIsLoggedAndCloses) {
    ServerProcess server("Debug=1");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient client(server.Port());
    // Nothing is read first, so the greeting and its empty line are all that came before the
    // close; " b_ye" becomes BYE only after the server normalises it.
    client.SendLine(" b_ye");
    EXPECT_EQ(client.ReadUntilClosed(), Greeting + "\r\n\r\n");
    EXPECT_TRUE(server.WaitForLog(" - Client Disconnected\n"));
}

TEST(HoraSrvProcessTest, VersionQueryProvesTheServerAndGivesItsVersion) {
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient client(server.Port());
    client.ReadLine();
    client.ReadLine();
    client.SendLine("GETVER");
    // GETVER answers with a 64-character challenge, then waits for the client's own.
    const auto serverChallenge = client.ReadLine();
    ASSERT_TRUE(serverChallenge);
    EXPECT_EQ(serverChallenge->size(), 64u);
    const std::string clientChallenge = RandomText(64);
    client.SendLine(clientChallenge);
    const auto reply = client.ReadLine();
    ASSERT_TRUE(reply);
    // The reply is enciphered with a key made from the fixed proof text and both challenges, the
    // server's first; deciphered, it is the server's version.
    EXPECT_EQ(DecipherText(*reply, SHA1Hex("Horalis server version proof text, build 1." +
                                           *serverChallenge + clientChallenge)),
              HORALIS_VERSION);
}

TEST(HoraSrvProcessTest, FixedTextsComeFromTheSecuritySection) {
    // The config file already exists before Start, so the Security section is appended after the
    // settings already in it.
    ServerProcess server;
    // Appended: a second section in the same file.
    WriteTextFile(server.ConfigFile(), ReadTextFile(server.ConfigFile()) +
                                           "[Security]\nSessionText=site specific session text\n");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient client(server.Port());
    // The third argument is the session text the proof is built from; it has to match the server's
    // SessionText.
    const std::string key = client.Authenticate("VER: 1.0.0.0", true, "site specific session text");
    const auto reply = client.ReadLine();
    ASSERT_TRUE(reply);
    EXPECT_EQ(DecipherText(*reply, key), std::string("OK ") + HORALIS_VERSION);

    // A client with the default text no longer gets through: its proof
    // fails, and the answer is not even readable under its key.
    LineClient other(server.Port());
    const std::string defaultKey = other.Authenticate("VER: 1.0.0.0");
    // rfind("OK", 0) is 0 only when the text starts with OK; the deciphered answer does not.
    EXPECT_NE(DecipherText(other.ReadLine().value_or(""), defaultKey).rfind("OK", 0), 0u);
    other.SendLine("TEST");
    // The failed client may still send plain commands.
    EXPECT_EQ(other.ReadLine(), "Test OK");
}

TEST(HoraSrvProcessTest, FailedProofThenFurtherCommandsOnTheSameConnection) {
    ServerProcess server("Debug=1");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient client(server.Port());
    // A version text in lower case is answered with Fail, still enciphered under the key.
    const std::string key = client.Authenticate("ver: 1.0.0.1");
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(DecipherText(client.ReadLine().value_or(""), key), "Fail");
    client.SendLine("TEST");
    EXPECT_EQ(client.ReadLine(), "Test OK");
    // And a genuine proof on the same connection afterwards.
    const std::string second = client.Authenticate("VER: 1.0.0.1", false);
    EXPECT_EQ(DecipherText(client.ReadLine().value_or(""), second),
              std::string("OK ") + HORALIS_VERSION);
    EXPECT_TRUE(server.WaitForLog("   Client failed authentication\n"));
}

TEST(HoraSrvProcessTest, DatabaseFailureAnswersErr) {
    ServerProcess server("Debug=1");
    ASSERT_TRUE(server.Start()) << server.Output();
    // The database goes away after the start.
    std::filesystem::remove(server.DatabaseFile());
    // The server started with a database; with its file removed, the template lookup after the
    // names fails.
    LineClient client(server.Port());
    const std::string key = client.Authenticate("VER: 1.0.0.1");
    EXPECT_EQ(DecipherText(client.ReadLine().value_or(""), key),
              std::string("OK ") + HORALIS_VERSION);
    client.SendLine("alice");
    client.SendLine("pc1.example.test");
    // ERR alone, not enciphered, then nothing more; the connection keeps answering TEST.
    EXPECT_EQ(client.ReadLine(), "ERR");
    EXPECT_TRUE(client.Silent(200ms)) << server.Output();
    client.SendLine("TEST");
    EXPECT_EQ(client.ReadLine(), "Test OK");
    ASSERT_TRUE(server.WaitForLog("   Failed fetching any templates: "));
    const std::string log = server.Log();
    // The names are logged even though the lookup failed.
    EXPECT_NE(log.find(" -      User: alice\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" -      PC: pc1.example.test\n"), std::string::npos) << log;
}

TEST(HoraSrvProcessTest, LogOnStoresTheSwitchAndCutsTheLogBackAt2048Bytes) {
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient client(server.Port());
    client.ReadLine();
    client.ReadLine();
    client.SendLine("LOG.ON");
    EXPECT_EQ(client.ReadLine(), "OK, logging Enabled");
    // LOG.ON rewrites the settings file: Debug on, DebugFileSize 2048, and other keys such as Port
    // left as they were.
    IniFile stored(server.ConfigFile());
    EXPECT_TRUE(stored.ReadBool("Settings", "Debug", false));
    EXPECT_EQ(stored.ReadInteger("Settings", "DebugFileSize", 0), 2048);
    EXPECT_EQ(stored.ReadInteger("Settings", "Port", -1), 0) << "other keys are kept";

    // Each TEST writes two lines of about 50 bytes: 30 of them pass 2048.
    for (int i = 0; i < 30; ++i) {
        client.SendLine("TEST");
        ASSERT_EQ(client.ReadLine(), "Test OK");
    }
    const std::string log = server.Log();
    // Past 2048 bytes the log is cut back to near that size and begins with a truncation note; the
    // 200 bytes allow for the note and header.
    EXPECT_LT(log.size(), 2048u + 200u);
    EXPECT_EQ(log.rfind("*** File Truncated ***\nFilesize: ", 0), 0u) << log;
    // The note names the limit and ends with the 67-character rule of a file header.
    EXPECT_NE(log.find(" > MaxFileSize 2048\n" + std::string(67, '=') + "\n"), std::string::npos)
        << log;

    // Lower case is accepted here as well.
    client.SendLine("log.off");
    EXPECT_EQ(client.ReadLine(), "OK, Logging Disabled");
    const std::string before = server.Log();
    client.SendLine("TEST");
    EXPECT_EQ(client.ReadLine(), "Test OK");
    // With logging off the log file no longer changes.
    EXPECT_EQ(server.Log(), before);
    EXPECT_FALSE(IniFile(server.ConfigFile()).ReadBool("Settings", "Debug", true));
}

TEST(HoraSrvProcessTest, LogOnWhereNoLogFolderCanBeMadeSaysSoAndStoresLoggingOff) {
    ServerProcess server;
    // The server's output folder is a file: no log can be made in it.
    std::filesystem::create_directories(server.DataRoot() + "/Tellwright/Horalis");
    // A file where the HoraSrv folder should be keeps the log folder from being created.
    WriteTextFile(server.DataRoot() + "/Tellwright/Horalis/HoraSrv", "not a folder");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient client(server.Port());
    client.ReadLine();
    client.ReadLine();
    client.SendLine("LOG.ON");
    EXPECT_EQ(client.ReadLine(), "Sorry, can't create a log file there.  Logging disabled");
    IniFile stored(server.ConfigFile());
    // The refused LOG.ON is stored as Debug off, with DebugFileSize 512000.
    EXPECT_FALSE(stored.ReadBool("Settings", "Debug", true));
    EXPECT_EQ(stored.ReadInteger("Settings", "DebugFileSize", 0), 512000);
    client.SendLine("LOG.OFF");
    EXPECT_EQ(client.ReadLine(), "OK, Logging Disabled");
}

TEST(HoraSrvProcessTest, LogOnThatCannotBeKeptInTheSettingsStillSwitchesTheLogOn) {
    // An installed server may not rewrite its settings file: the switch
    // holds for the running service, and its answer says so.
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    // Replacing the settings file with a folder makes every rewrite of it fail while the server
    // runs.
    std::filesystem::remove(server.ConfigFile());
    std::filesystem::create_directories(server.ConfigFile() + "/in-the-way");
    LineClient client(server.Port());
    client.ReadLine();
    client.ReadLine();
    client.SendLine("LOG.ON");
    // The answer is the usual success text; only the log line below records that the setting could
    // not be kept.
    EXPECT_EQ(client.ReadLine(), "OK, logging Enabled");
    client.SendLine("TEST");
    EXPECT_EQ(client.ReadLine(), "Test OK");
    EXPECT_TRUE(server.WaitForLog("Handled Test Message")) << server.Log();
    EXPECT_TRUE(server.WaitForLog("Cannot keep the log setting in " + server.ConfigFile()))
        << server.Log();
}

TEST(HoraSrvProcessTest, LogWithoutASizeLimitIsNeverCutBack) {
    // DebugFileSize=0 means no size limit.
    ServerProcess server("Debug=1\nDebugFileSize=0");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient client(server.Port());
    client.ReadLine();
    client.ReadLine();
    for (int i = 0; i < 100; ++i) {
        client.SendLine("TEST");
        ASSERT_EQ(client.ReadLine(), "Test OK");
    }
    const std::string log = server.Log();
    // 100 TEST commands write well over 8000 bytes, yet no truncation note appears.
    EXPECT_GT(log.size(), 8000u);
    EXPECT_EQ(log.find("*** File Truncated ***"), std::string::npos);
}

TEST(HoraSrvProcessTest, SettingsFileThatLogOnCreatesIsReadableByItsOwnerOnly) {
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    // With the old settings file gone, LOG.ON creates a new one.
    std::filesystem::remove(server.ConfigFile());
    LineClient client(server.Port());
    client.ReadLine();
    client.ReadLine();
    client.SendLine("LOG.ON");
    EXPECT_EQ(client.ReadLine(), "OK, logging Enabled");
    const auto permissions = std::filesystem::status(server.ConfigFile()).permissions();
    // Exactly owner read and write, with no group or other bits.
    EXPECT_EQ(permissions,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(IniFile(server.ConfigFile()).ReadBool("Settings", "Debug", false));
}

TEST(HoraSrvProcessTest, StartWithoutDebugCreatesNoLogButTheOutputFolder) {
    ServerProcess server("Debug=0");
    ASSERT_TRUE(server.Start()) << server.Output();
    // The output folder is made at start even with debugging off.
    EXPECT_TRUE(std::filesystem::is_directory(server.DataRoot() + "/Tellwright/Horalis/HoraSrv"));
    EXPECT_FALSE(std::filesystem::exists(server.LogFile()));
}

TEST(HoraSrvProcessTest, StartLogHasTheHeaderAndTheStartLines) {
    ServerProcess server("Debug=1\nDebugFileSize=0");
    ASSERT_TRUE(server.Start()) << server.Output();
    ASSERT_TRUE(server.WaitForLog("Listening on Port"));
    const std::string log = server.Log();
    const std::string port = std::to_string(server.Port());
    // Header of a new file, the empty line, then the start-up lines.
    EXPECT_EQ(log.rfind(std::string(67, '=') + "\n", 0), 0u) << log;
    // Each start-up line has to appear somewhere after the 67-character rule, which rfind(..., 0)
    // requires at the very start.
    for (const std::string& line :
         {std::string(" - HoraSrv v") + HORALIS_VERSION + "\n", std::string(" - Running on: "),
          std::string("\n\n"),
          std::string(" - HoraSrv v") + HORALIS_VERSION + " Service Starting\n",
          std::string(" - Setting the TCP Port\n"),
          " - HoraSrv Service Started - Listening on Port " + port + "\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(HoraSrvProcessTest, StalledPeerIsDisconnectedAtTheReadTimeLimit) {
    // ReadTimeout=1: one second without a line ends the connection.
    ServerProcess server("Debug=1\nReadTimeout=1");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient client(server.Port());
    client.ReadLine();
    client.ReadLine();
    client.SendLine("GET");
    ASSERT_TRUE(client.ReadLine()); // the challenge; then we stall
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ReadUntilClosed(), "");
    // 900 ms rather than a full second leaves room for timing slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_TRUE(server.WaitForLog("Connection: 127.0.0.1 - Read time limit reached"));
}

TEST(HoraSrvProcessTest, PeerVanishingMidExchangeLeavesTheServerServing) {
    ServerProcess server("Debug=1");
    ASSERT_TRUE(server.Start()) << server.Output();
    // Three clients give up after sending their challenge, the first aborted and the others
    // closed; a fourth then checks the server still answers.
    for (int i = 0; i < 3; ++i) {
        LineClient client(server.Port());
        client.ReadLine();
        client.ReadLine();
        client.SendLine("GET");
        client.ReadLine();
        client.SendLine(RandomText(64)); // the challenge, but never the proof
        if (i == 0)
            client.Abort();
        else
            client.Close();
    }
    LineClient client(server.Port());
    client.ReadLine();
    client.ReadLine();
    client.SendLine("TEST");
    EXPECT_EQ(client.ReadLine(), "Test OK");
}

TEST(HoraSrvProcessTest, LineLimitIs16384Characters) {
    ServerProcess server("Debug=1");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient client(server.Port());
    client.ReadLine();
    client.ReadLine();
    // 16384 characters before the line end are accepted.
    client.SendLine(std::string(16384, 'x'));
    client.SendLine("TEST");
    EXPECT_EQ(client.ReadLine(), "Test OK") << "a line at the limit is read";
    // One character more and the connection is closed without answering the following TEST.
    client.SendLine(std::string(16385, 'x'));
    client.SendLine("TEST");
    EXPECT_EQ(client.ReadUntilClosed(), "") << "a longer one ends the connection";
    EXPECT_TRUE(server.WaitForLog("Line too long - connection closed"));
    // A new connection is still greeted after the closed one.
    LineClient next(server.Port());
    EXPECT_EQ(next.ReadLine(), Greeting);
}

TEST(HoraSrvProcessTest, OneAddressCannotTakeThePlacesOfTheOthers) {
    ServerProcess server("Debug=1\nMaxConnectionsPerAddress=3");
    ASSERT_TRUE(server.Start()) << server.Output();
    std::vector<std::unique_ptr<LineClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<LineClient>(server.Port(), "127.0.0.2"));
        ASSERT_EQ(held.back()->ReadLine(), Greeting);
    }
    // More from the same address are closed, and logged once, not each time.
    for (int i = 0; i < 5; ++i) {
        LineClient more(server.Port(), "127.0.0.2");
        // Each extra connection is closed before any greeting.
        EXPECT_EQ(more.ReadUntilClosed(), "") << i;
    }
    // Another address is served meanwhile, at once.
    LineClient other(server.Port(), "127.0.0.3");
    EXPECT_EQ(other.ReadLine(), Greeting);
    EXPECT_EQ(other.ReadLine(), "");
    other.SendLine("TEST");
    EXPECT_EQ(other.ReadLine(), "Test OK");
    EXPECT_TRUE(server.WaitForLog(
        "Connection: 127.0.0.2 - Connection limit of 3 per address reached - connections closed"));
    const std::string log = server.Log();
    // find equals rfind only when the text occurs once; WaitForLog above has shown it occurs at
    // all.
    EXPECT_EQ(log.find("per address reached"), log.rfind("per address reached"));
    // A place given up is a place for the same address again.
    held.pop_back();
    std::optional<std::string> greeting;
    // The server may not yet have seen the released connection, so up to 200 attempts are made
    // until one is greeted.
    for (int i = 0; i < 200 && greeting != Greeting; ++i) {
        LineClient again(server.Port(), "127.0.0.2");
        greeting = again.ReadLine();
    }
    EXPECT_EQ(greeting, Greeting);
}

TEST(HoraSrvProcessTest, APeerThatTricklesBytesIsClosedAtTheConnectionTimeLimit) {
    // ReadTimeout is far above the pause between bytes, so only the 2 s connection time limit can
    // end the connection.
    ServerProcess server("Debug=1\nReadTimeout=60\nConnectionTimeLimit=2");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient slow(server.Port());
    ASSERT_EQ(slow.ReadLine(), Greeting);
    ASSERT_EQ(slow.ReadLine(), "");
    // One byte at a time, each well within the read limit, never a line.
    std::optional<std::string> rest;
    // Each round sends one byte and waits up to 100 ms for a close; rest stays empty until the
    // connection closes, then holds what arrived, which has to be nothing; 600 rounds give at
    // least a minute.
    for (int i = 0; i < 600 && !rest; ++i) {
        slow.SendRaw("x");
        rest = slow.ReadUntilClosed(100ms);
    }
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(server.WaitForLog("Connection: 127.0.0.1 - Connection time limit reached"));
}

TEST(HoraSrvProcessTest, ConnectionsBeyondTheLimitAreClosedAtOnceAndLogged) {
    ServerProcess server("Debug=1\nMaxConnections=2");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient first(server.Port()), second(server.Port());
    ASSERT_EQ(first.ReadLine(), Greeting);
    ASSERT_EQ(second.ReadLine(), Greeting);
    LineClient third(server.Port());
    // The third connection is closed at once, with nothing sent.
    EXPECT_EQ(third.ReadUntilClosed(), "");
    EXPECT_TRUE(server.WaitForLog("Connection: 127.0.0.1 - Connection limit of 2 reached"));
    first.SendLine("BYE");
    // first read only the greeting line, so all that remains before the close is the empty line
    // that follows it.
    ASSERT_EQ(first.ReadUntilClosed(), "\r\n");
    // The count drops when a connection ends; wait until the server agrees.
    std::optional<std::string> greeting;
    // Up to 200 tries 10 ms apart, about 2 s, for the server to lower its count.
    for (int i = 0; i < 200 && greeting != Greeting; ++i) {
        LineClient fourth(server.Port());
        greeting = fourth.ReadLine();
        if (greeting != Greeting)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(greeting, Greeting);
}

TEST(HoraSrvProcessTest, PortInUseIsLoggedAndTheProcessFails) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the kernel pick a free port, read back by getsockname.
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening keeps the port taken while the server tries to bind it.
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    ServerProcess server("Debug=1");
    // The config is replaced so the server binds this exact port on 127.0.0.1.
    WriteTextFile(server.ConfigFile(), "[Settings]\nPort=" + std::to_string(port) +
                                           "\nBindAddress=127.0.0.1\nDebug=1\n");
    // RunToExit waits for the process to end; the failed bind has to give a non-zero status.
    EXPECT_NE(server.RunToExit(), 0);
    ::close(blocker);
    EXPECT_NE(server.Log().find(" - Error Binding to Port " + std::to_string(port) + "\n"),
              std::string::npos)
        << server.Log();
    EXPECT_EQ(server.Log().find("Listening on Port"), std::string::npos);
    // No READY=1 notification was sent, as the server never reached listening.
    for (const auto& n : server.Notifications())
        EXPECT_EQ(n.find("READY=1"), std::string::npos);
}

TEST(HoraSrvProcessTest, SigtermLetsTheRunningExchangeFinishAndExitsZero) {
    ServerProcess server("Debug=1");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient idle(server.Port());
    // idle has the full greeting and sends nothing; busy is mid-exchange, holding a server
    // challenge.
    ASSERT_EQ(idle.ReadLine(), Greeting);
    ASSERT_EQ(idle.ReadLine(), "");
    LineClient busy(server.Port());
    busy.ReadLine();
    busy.ReadLine();
    busy.SendLine("GET");
    const auto serverChallenge = busy.ReadLine();
    ASSERT_TRUE(serverChallenge);

    server.Signal(SIGTERM);
    // The idle connection goes at once; the exchange in progress goes on.
    EXPECT_EQ(idle.ReadUntilClosed(), "");
    // STOPPING=1 shows the server has begun stopping before the busy exchange is finished.
    ASSERT_TRUE(server.WaitForNotification("STOPPING=1"));
    const std::string clientChallenge = RandomText(64);
    // The session key is built here directly: the fixed session proof text, then the server's
    // challenge, then the client's.
    const std::string key =
        SHA1Hex("Horalis.session.proof.2026A!" + *serverChallenge + clientChallenge);
    busy.SendLine(clientChallenge);
    busy.SendLine(EncipherText("VER: 1.0.0.1", key));
    EXPECT_EQ(DecipherText(busy.ReadLine().value_or(""), key),
              std::string("OK ") + HORALIS_VERSION);
    busy.SendLine("alice");
    busy.SendLine("pc1");
    // Neither is known: no template for either.
    EXPECT_EQ(busy.ReadLine(), "OK");
    // After its exchange the connection ends, and so does the server.
    EXPECT_EQ(busy.ReadUntilClosed(), "N\r\nN\r\n");
    // Exit status 0 after SIGTERM, once the last exchange has ended.
    EXPECT_EQ(server.WaitForExit(), 0);
    EXPECT_TRUE(server.Log().find(" - HoraSrv Service Stopped\n") != std::string::npos);
    LineClient late(server.Port());
    // Connecting after exit fails, since nothing listens on the port any more.
    EXPECT_FALSE(late.Connected());
}

TEST(HoraSrvProcessTest, SigtermEndsAStalledExchangeAfterTheGracePeriod) {
    // StopGrace=1: an exchange still going one second after SIGTERM is cut off.
    ServerProcess server("StopGrace=1");
    ASSERT_TRUE(server.Start()) << server.Output();
    LineClient busy(server.Port());
    busy.ReadLine();
    busy.ReadLine();
    busy.SendLine("GET");
    ASSERT_TRUE(busy.ReadLine());
    const auto start = std::chrono::steady_clock::now();
    server.Signal(SIGTERM);
    EXPECT_EQ(busy.ReadUntilClosed(), "");
    EXPECT_EQ(server.WaitForExit(), 0);
    // At least about the 1 s grace, with 100 ms of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

} // namespace
} // namespace horalis::test
