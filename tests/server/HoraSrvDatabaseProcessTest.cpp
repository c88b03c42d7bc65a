// HoraSrv against real embedded databases made with horalis-admin.
#include "ServerProcessSupport.h"

#include "core/TextCipher.h"

#include <gtest/gtest.h>

namespace horalis::test {
namespace {

const std::string Greeting = "Tellwright HoralisServerService\r\n\r\n";

// A template file made by horalis-admin, imported into the server's database.
void AddTemplate(ServerProcess& server, const std::string& name, const std::string& site) {
    // horalis-admin writes the template file in the server's root, allowing Mon-Fri 08:00-16:00
    // with the given site, and server.Admin then imports it. A failed ASSERT here returns only
    // from this helper, but the test is still marked failed.
    const std::string file = server.Root() + "/" + name + ".hrl";
    const RunResult made =
        server.Run(std::string(HORALIS_BIN_DIR) + "/horalis-admin",
                   {"template", "new", file, "--name", name, "--desc", name + " template",
                    "--allow", "Mon-Fri", "08:00-16:00", "--site", site});
    ASSERT_EQ(made.status, 0) << made.AllOutput();
    const RunResult imported = server.Admin({"template", "import", file});
    ASSERT_EQ(imported.status, 0) << imported.AllOutput();
}

// The stream the database holds for a template, as horalis-admin exports it.
std::string ExportedStream(ServerProcess& server, const std::string& name) {
    const std::string file = server.Root() + "/" + name + "-export.hrl";
    const RunResult exported = server.Admin({"template", "export", name, file});
    EXPECT_EQ(exported.status, 0) << exported.AllOutput();
    // The exported file is read back whole and serves as the exact bytes the server should send.
    return ReadTextFile(file);
}

std::string BigEndianLength(std::size_t length) {
    // Four bytes, most significant first; each cast keeps the low 8 bits, so 300 gives 0, 0, 1,
    // 44.
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
            static_cast<char>(length >> 8), static_cast<char>(length)};
}

class HoraSrvDatabaseProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The database has to exist before horalis-admin can add to it, and the server starts only
        // after all rows are in.
        ASSERT_TRUE(m_server.CreateDatabase(&error)) << error;
        AddTemplate(m_server, "Pupils", "example.org");
        AddTemplate(m_server, "LabPCs", "games.example");
        // alice and bob get Pupils and lab7 gets LabPCs; carol and pc1 are known but have no
        // template.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"user", "add", "alice"},
              {"user", "add", "bob"},
              {"user", "add", "carol"},
              {"pc", "add", "pc1.example.test"},
              {"pc", "add", "lab7.example.test"},
              {"assign", "user", "alice", "Pupils"},
              {"assign", "user", "bob", "Pupils"},
              {"assign", "pc", "lab7.example.test", "LabPCs"}}) {
            const RunResult result = m_server.Admin(command);
            ASSERT_EQ(result.status, 0) << result.AllOutput();
        }
        ASSERT_TRUE(m_server.Start()) << m_server.Output();
    }

    // Through the proof and the names; returns the session key.
    std::string Request(LineClient& client, const std::string& user, const std::string& pc) {
        // Authenticate sends the version text and returns the session key; the OK reply comes
        // enciphered under that key, while the user and PC names go as plain lines.
        const std::string key = client.Authenticate("VER: 1.0.0.1");
        EXPECT_EQ(DecipherText(client.ReadLine().value_or(""), key),
                  std::string("OK ") + HORALIS_VERSION);
        client.SendLine(user);
        client.SendLine(pc);
        return key;
    }

    // Debug=1 so the log lines checked below are written.
    ServerProcess m_server{"Debug=1"};
};

TEST_F(HoraSrvDatabaseProcessTest, ExchangeIsByteForByteTheProtocol) {
    const std::string stream = ExportedStream(m_server, "Pupils");
    ASSERT_FALSE(stream.empty());
    LineClient client(m_server.Port());
    // Names in other letter cases find the rows of their upper-cased names.
    Request(client, "Alice", "PC1.example.test");
    // OK, Y for a user template, its name, then its revision 0.
    const std::string offer = "OK\r\nY\r\nPupils\r\n0\r\n";
    // Waits until the whole offer has arrived or the line has been quiet for 30 s, so Pending is
    // compared in full.
    while (client.Pending().size() < offer.size() && client.Silent(30s) == false) {
    }
    EXPECT_EQ(client.Pending(), offer);
    ASSERT_EQ(client.ReadLine(), "OK");
    // Consumes Y, the name and the revision already checked through Pending.
    client.ReadLine();
    client.ReadLine();
    client.ReadLine();
    client.SendLine("Y");
    client.SendLine("BYE");
    const auto rest = client.ReadUntilClosed();
    ASSERT_TRUE(rest);
    // After Y and BYE come the length prefix, the stream, then N for the PC template, and then the
    // server closes.
    EXPECT_EQ(*rest, BigEndianLength(stream.size()) + stream + "N\r\n");

    ASSERT_TRUE(m_server.WaitForLog("   No specific PC template exists"));
    const std::string log = m_server.Log();
    for (const std::string& line :
         {std::string(" - Received a template request\n"),
          std::string(" -    Client authenticated OK.  Client version is VER: 1.0.0.1\n"),
          std::string(" -    Sending Auth Response\n"), std::string(" -    Getting User/PC info\n"),
          std::string(" -      User: Alice\n"), std::string(" -      PC: PC1.example.test\n"),
          std::string(" -    Details fetched OK\n"),
          std::string(" -    A specific user template exists\n"),
          std::string(" -      Name: \"Pupils\" Revision: 0\n"),
          std::string(" -    Sending the user template\n")})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(HoraSrvDatabaseProcessTest, BothOffersAndOnlyTheAcceptedOneIsSent) {
    const std::string labStream = ExportedStream(m_server, "LabPCs");
    LineClient client(m_server.Port());
    // bob has the Pupils user template and lab7 the LabPCs PC template, so both are offered in
    // turn.
    Request(client, "bob", "lab7.example.test");
    EXPECT_EQ(client.ReadLine(), "OK");
    EXPECT_EQ(client.ReadLine(), "Y");
    EXPECT_EQ(client.ReadLine(), "Pupils");
    EXPECT_EQ(client.ReadLine(), "0");
    // Declining the user template moves the exchange on to the PC offer.
    client.SendLine("N");
    EXPECT_EQ(client.ReadLine(), "Y");
    EXPECT_EQ(client.ReadLine(), "LabPCs");
    EXPECT_EQ(client.ReadLine(), "0");
    client.SendLine("Y");
    EXPECT_EQ(client.ReadBlock(), labStream);
    // Nothing follows the accepted stream within 200 ms: the declined Pupils stream is never sent.
    EXPECT_TRUE(client.Silent(200ms));
    EXPECT_TRUE(m_server.WaitForLog("   User template not requested"));
    EXPECT_TRUE(m_server.WaitForLog("   Sending the PC Template"));
}

TEST_F(HoraSrvDatabaseProcessTest, NamesWithoutTemplatesGetOkNN) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"carol", "pc1.example.test"},  // both known, neither assigned
        {"nobody", "nowhere"},          // both unknown
        {"o'brien", "pc'; DROP TABLE"}, // quotes stay data
    };
    for (const auto& [user, pc] : cases) {
        LineClient client(m_server.Port());
        Request(client, user, pc);
        // OK, then N for the user and N for the PC; the TEST afterwards shows the connection is
        // still served.
        for (const char* expected : {"OK", "N", "N"})
            EXPECT_EQ(client.ReadLine(), expected) << user;
        client.SendLine("TEST");
        EXPECT_EQ(client.ReadLine(), "Test OK") << user;
    }
    // The database is still whole.
    LineClient client(m_server.Port());
    // alice still gets Y afterwards, so her row and assignment survived the quoted names.
    Request(client, "alice", "x");
    EXPECT_EQ(client.ReadLine(), "OK");
    EXPECT_EQ(client.ReadLine(), "Y");
}

TEST_F(HoraSrvDatabaseProcessTest, ManyClientsAtOnceAllGetTheirTemplates) {
    std::vector<std::unique_ptr<LineClient>> clients;
    std::vector<std::string> keys;
    // All 40 connections are open before any request is made, so the server holds them at the same
    // time.
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<LineClient>(m_server.Port()));
    }
    const std::string stream = ExportedStream(m_server, "Pupils");
    for (auto& client : clients) {
        // Each client runs its exchange up to Y before any stream is read; the streams are then
        // read client by client.
        Request(*client, "alice", "pc1.example.test");
        EXPECT_EQ(client->ReadLine(), "OK");
        for (int i = 0; i < 3; ++i)
            client->ReadLine();
        client->SendLine("Y");
    }
    for (auto& client : clients) {
        EXPECT_EQ(client->ReadBlock(), stream);
        // The PC offer follows each stream: pc1 has no template.
        EXPECT_EQ(client->ReadLine(), "N");
    }
}

} // namespace
} // namespace horalis::test
