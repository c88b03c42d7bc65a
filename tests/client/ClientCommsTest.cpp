// The fetch conversation against the real server code and against scripted
// servers on 127.0.0.1 that misbehave in the ways a client must survive.
#include "ClientTestSupport.h"

#include "client/ClientComms.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "support/TempFolder.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace horalis::test {
namespace {

// The handshake up to the key, as a server sees it from this test's client.
std::string Handshake(ScriptedServer::Peer& peer,
                      const std::string& greeting = TClientComms::Greeting) {
    // The version passed here matches the one Prepare gives the client, and the handshake checks
    // it inside the deciphered proof.
    return peer.Handshake(greeting, "1.2.3.4");
}

// The 5-second read limit bounds each read the client makes while a scripted server is silent.
void Prepare(TClientComms& comms, unsigned short port) {
    comms.SetUserName("alice");
    comms.SetPCName("pc1.example.test");
    comms.SetHost("127.0.0.1");
    comms.SetPort(port);
    comms.SetClientVersion("1.2.3.4");
    comms.SetReadTimeLimit(std::chrono::seconds(5));
}

// InProcessServer runs the real session handling, and the fetched streams must be byte-identical
// to StreamOf of each template.
TEST(ClientCommsTest, TakesBothTemplatesFromTheRealServerCode) {
    InProcessServer server;
    const TTimeTemplate user = MakeTemplate("Pupils", 12, "games.example");
    const TTimeTemplate pc = MakeTemplate("Library", 4, "video.example");
    server.SetUserTemplate("alice", user);
    server.SetPCTemplate("pc1.example.test", pc);
    TClientComms comms;
    Prepare(comms, server.Port());
    ASSERT_TRUE(comms.RequestTemplates()) << comms.ErrorText();
    EXPECT_TRUE(comms.ErrorText().empty());
    EXPECT_TRUE(comms.HasUserTemplate());
    EXPECT_TRUE(comms.HasPCTemplate());
    EXPECT_EQ(comms.UserTemplateName(), "Pupils");
    EXPECT_EQ(comms.UserTemplateRevision(), 12);
    EXPECT_EQ(comms.PCTemplateRevision(), 4);
    EXPECT_EQ(comms.UserTemplateStream(), StreamOf(user));
    EXPECT_EQ(comms.PCTemplateStream(), StreamOf(pc));
    EXPECT_EQ(comms.UserTemplate().URLs(), user.URLs());
    EXPECT_EQ(comms.PCTemplate().TemplateName(), "Library");

    // A declined offer is answered "N" and leaves the flag off; the
    // conversation goes on to the next offer. A second run starts afresh.
    comms.OnOfferTemplate = [](int kind, const std::string&, int) {
        return kind == TClientComms::PCOffer;
    };
    // The second run reports no user template even though the first had one, so flags from an
    // earlier run are not carried over.
    ASSERT_TRUE(comms.RequestTemplates()) << comms.ErrorText();
    EXPECT_FALSE(comms.HasUserTemplate());
    EXPECT_TRUE(comms.HasPCTemplate());
}

// Each case scripts one server conversation and gives the expected result and ErrorText. Scripts
// read the client's lines with Read and write with Line or Raw.
TEST(ClientCommsTest, ScriptedServerAnswersGiveTheExpectedResults) {
    struct Case {
        const char* what;
        std::function<void(ScriptedServer::Peer&)> script;
        bool succeeds;
        std::string errorText;
    };
    const std::string stream = StreamOf(MakeTemplate("T", 1, "a.example"));
    const std::string block = BlockOf(MakeTemplate("T", 1, "a.example"));
    const Case cases[] = {
        {"greeting with a trailing space",
         [](auto& peer) { peer.Line(std::string(TClientComms::Greeting) + " "); }, false,
         "Expected Greeting message, received: Tellwright HoralisServerService "},
        {"no templates",
         [](auto& peer) {
             // The enciphered OK answers the proof. The server then reads the user and PC names,
             // answers OK to the look-up, and offers neither template.
             peer.Line(EncipherText("OK 9.9.9.9", Handshake(peer)));
             EXPECT_EQ(peer.Read(), "alice");
             EXPECT_EQ(peer.Read(), "pc1.example.test");
             peer.Line("OK");
             peer.Line("N");
             peer.Line("N");
         },
         true, ""},
        {"proof rejected", [](auto& peer) { peer.Line(EncipherText("Fail", Handshake(peer))); },
         false, "Invalid response from Server"},
        // A peer that does not know the session text cannot answer under the
        // key; it must not be able to hand us a template.
        {"empty answer to the proof",
         [&](auto& peer) {
             // The lines after the empty answer make up a complete user offer with a block, and
             // the client must fail before taking it.
             Handshake(peer);
             peer.Line("");
             peer.Line("OK");
             peer.Line("Y");
             peer.Line("Evil");
             peer.Line("999");
             peer.Raw(block);
         },
         false, "Invalid response from Server"},
        {"answer under another key",
         [](auto& peer) {
             Handshake(peer);
             // This key comes from a guessed text rather than from the session text and the
             // challenges, so the client cannot decipher the answer.
             peer.Line(EncipherText("OK 9.9.9.9", SHA1Hex("guessed")));
         },
         false, "Invalid response from Server"},
        {"answer that is not hex", [](auto& peer) { Handshake(peer); peer.Line("OK"); }, false,
         "Invalid response from Server"},
        {"look-up failed",
         [](auto& peer) {
             peer.Line(EncipherText("OK 9.9.9.9", Handshake(peer)));
             peer.Read();
             peer.Read();
             // ERR stands where the look-up's OK is expected.
             peer.Line("ERR");
         },
         false, "Unexpected response to GET command: ERR"},
        {"revision that is not a number",
         [&](auto& peer) {
             peer.Line(EncipherText("OK 9.9.9.9", Handshake(peer)));
             peer.Read();
             peer.Read();
             peer.Line("OK");
             peer.Line("Y");
             peer.Line("Odd");
             // "twelve" is not a number, yet the offer is still accepted: the client answers Y and
             // takes the block, recording revision -1.
             peer.Line("twelve");
             EXPECT_EQ(peer.Read(), "Y");
             peer.Raw(block);
             peer.Line("N");
         },
         true, ""},
        {"server gone in the middle",
         [](auto& peer) {
             peer.Line(EncipherText("OK 9.9.9.9", Handshake(peer)));
             peer.Read();
             peer.Read();
             peer.Line("OK");
             // The script ends after Y, which closes the connection before the template name is
             // sent.
             peer.Line("Y");
         },
         false, "FAIL: Connection closed"},
    };
    // Each case needs a new ScriptedServer because its thread accepts exactly one connection.
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        TClientComms comms;
        Prepare(comms, server.Port());
        EXPECT_EQ(comms.RequestTemplates(), c.succeeds) << c.what;
        EXPECT_EQ(comms.ErrorText(), c.errorText) << c.what;
        // Only the non-numeric revision case gets these further checks on what was stored.
        if (std::string(c.what) == "revision that is not a number") {
            EXPECT_TRUE(comms.HasUserTemplate());
            EXPECT_EQ(comms.UserTemplateRevision(), -1);
            EXPECT_EQ(comms.UserTemplateStream(), stream);
            EXPECT_FALSE(comms.HasPCTemplate());
        }
    }
}

// An empty user name fails before any connection is tried. With a name, the port from FreeTcpPort
// has no listener, so the connection is refused.
TEST(ClientCommsTest, ConnectionFailuresAreReportedWithoutTalking) {
    TClientComms comms;
    Prepare(comms, FreeTcpPort());
    comms.SetUserName("");
    EXPECT_FALSE(comms.RequestTemplates());
    EXPECT_EQ(comms.ErrorText(), "No details specified");

    comms.SetUserName("alice");
    EXPECT_FALSE(comms.RequestTemplates());
    EXPECT_EQ(comms.ErrorText(), "Cannot establish connection: Connection refused");

    comms.SetHost("");
    EXPECT_FALSE(comms.RequestTemplates());
    // rfind with position 0 tests only the prefix, because the reason after it depends on how the
    // empty host fails.
    EXPECT_EQ(comms.ErrorText().rfind("Cannot establish connection: ", 0), 0u);
}

TEST(ClientCommsTest, AConnectionThatIsNeverAcceptedIsGivenUpAfterTheConnectLimit) {
    // A listener whose queue is full: the system drops further connection
    // requests, so a connect neither succeeds nor fails by itself.
    SilentListener listener(0);
    // A port of 0 means the listener could not be set up.
    ASSERT_NE(listener.Port(), 0);
    // Four pending connections fill the backlog-0 queue, so the client's connect gets no answer
    // until the connect limit.
    listener.FillQueue(4);
    TClientComms comms;
    Prepare(comms, listener.Port());
    EXPECT_FALSE(comms.RequestTemplates());
    EXPECT_EQ(comms.ErrorText(), "Cannot establish connection: Connection timed out");
}

// Several template servers behind one name (round robin): the agent tries
// the name's addresses in turn, so a server that is down, refusing or
// silent, costs one connection attempt and not the fetch. The name's two
// addresses come from a hosts file that only a child process sees.
TEST(ClientCommsTest, EveryAddressOfTheServerNameIsTriedInTurn) {
    // The folder holds the hosts file that is bind-mounted over /etc/hosts in the child.
    TempFolder folder("horalis-round-robin");
    const std::string name = "templates.round-robin.horalis.test";
    std::string why;
    const std::string report = WithOwnHostsFile(
        folder.Path().string(),
        "127.0.0.1 localhost\n127.0.0.3 " + name + "\n127.0.0.2 " + name + "\n",
        [&name] {
            // The system's resolver may sort the addresses: the first one it
            // gives is the one that is down, the second one serves.
            std::vector<std::string> addresses;
            asio::io_context io;
            for (const auto& entry :
                 asio::ip::tcp::resolver(io).resolve(asio::ip::tcp::v4(), name, "5970"))
                addresses.push_back(entry.endpoint().address().to_string());
            // Exactly two addresses are needed: the first for the server that is down, the second
            // for the one that serves.
            if (addresses.size() != 2)
                return "addresses: " + std::to_string(addresses.size());
            // The real server listens only on the second address, so a connect to the first is
            // refused.
            InProcessServer server(addresses[1]);
            server.SetUserTemplate("alice", MakeTemplate("Pupils", 3, "games.example"));
            const auto fetch = [&] {
                TClientComms comms;
                Prepare(comms, server.Port());
                comms.SetHost(name);
                const auto start = std::chrono::steady_clock::now();
                std::string result = comms.RequestTemplates()
                                         ? "fetched " + comms.UserTemplateName()
                                         : comms.ErrorText();
                // A fetch that took at least ConnectTimeLimit is marked, which separates a hanging
                // first address from a refused one.
                if (std::chrono::steady_clock::now() - start >= TClientComms::ConnectTimeLimit)
                    result += " after the connection time limit";
                return result;
            };
            std::string text = "refused first: " + fetch();
            {
                // The silent listener takes the first address on the server's port with a full
                // queue. The connect there hangs until the limit, and the second address then
                // serves.
                SilentListener silent(0, addresses[0], server.Port());
                silent.FillQueue(4);
                text += "\nsilent first: " + (silent.Port() ? fetch() : "no listener");
            }
            // Only the two fetches that reached the server count as look-ups.
            text += "\nlook-ups: " + std::to_string(server.Fetches());
            server.Stop();
            // After Stop, both addresses refuse, and the error reported is the last one.
            text += "\nboth down: " + fetch();
            return text;
        },
        why);
    // Setup fails when not running as root or when the mount fails; that skips the test instead of
    // failing it.
    if (!why.empty())
        GTEST_SKIP() << "no hosts file of our own: " << why;
    EXPECT_EQ(report, "refused first: fetched Pupils\n"
                      "silent first: fetched Pupils after the connection time limit\n"
                      "look-ups: 2\n"
                      "both down: Cannot establish connection: Connection refused");
}

// The whole line must be a number in int range, with an optional sign. Leading spaces, trailing
// letters, an empty line and overflow all give -1.
TEST(ClientCommsTest, RevisionLinesAreNumbersOrMinusOne) {
    const std::pair<const char*, int> cases[] = {
        {"12", 12}, {"-3", -3}, {"+4", 4}, {"", -1}, {"12a", -1}, {" 1", -1}, {"99999999999", -1}};
    for (const auto& [line, revision] : cases)
        EXPECT_EQ(TClientComms::ParseRevision(line), revision) << line;
}

} // namespace
} // namespace horalis::test
