// Runs the real horalis-admin "server get" against a real HoraSrv serving a
// real embedded database: the agent's conversation from the command line.
#include "TemplateServerProcess.h"

#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace horalis::test {
namespace {

// Path of the built horalis-admin.
const std::string Admin = std::string(HORALIS_BIN_DIR) + "/horalis-admin";

class AdminServerGetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server keeps its files in its own subfolder of m_folder. The template, user and
        // assignment are set up through it before Start, so the running server serves them.
        m_server = std::make_unique<TemplateServerProcess>(m_folder.File("server"));
        ASSERT_FALSE(m_server
                         ->AddTemplate("Pupils", {"--desc", "Pupils template", "--allow", "Mon-Fri",
                                                  "08:00-16:00", "--site", "games.example"})
                         .empty());
        m_server->Admin({"user", "add", "alice"});
        m_server->Admin({"assign", "user", "alice", "Pupils"});
        ASSERT_TRUE(m_server->Start());
    }

    // An agent's settings naming this server.
    std::string AgentConfig(const std::string& security = "") const {
        // Each call rewrites the same HoraCli.INI, so the last call decides its content. The
        // optional security text comes after the [Server] section.
        const std::string file = m_folder.File("HoraCli.INI");
        WriteTextFile(file, "[Server]\nHostname=127.0.0.1\nPort=" +
                                std::to_string(m_server->Port()) + "\n" + security);
        return file;
    }

    RunResult Run(const std::vector<std::string>& args) const {
        // Runs with m_folder as the working folder.
        return RunProgram(Admin, args, m_folder.Path().string());
    }

    TempFolder m_folder;
    std::unique_ptr<TemplateServerProcess> m_server;
};

TEST_F(AdminServerGetTest, PrintsWhatTheServerOffers) {
    // "ALICE" still finds alice's assignment. Lab7 has no template, so the pc line reads "N".
    const auto result = Run({"server", "get", "ALICE", "lab7", "--config", AgentConfig()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "user: Y Pupils revision 0\npc: N\n");

    // The same question given by --host and --port instead of a settings file.
    const auto json = Run({"server", "get", "alice", "lab7", "--host", "127.0.0.1", "--port",
                           std::to_string(m_server->Port()), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["user"]["name"], "Pupils");
    EXPECT_TRUE(parsed["user"]["id"].is_null()) << "the server's answer carries no template key";
    EXPECT_TRUE(parsed["pc"].is_null());
}

TEST_F(AdminServerGetTest, FailuresEndWithStatusOneAndSayWhy) {
    // A port from FreeTcpPort on which this test starts nothing, for the "nobody listening" case.
    const std::uint16_t closedPort = FreeTcpPort();
    // Exit status 1 means the question reached the network step and failed there. Status 2 means
    // the command line itself was refused: a missing settings file, a port above 65535, or no PC
    // name.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"a session text the server does not share",
         {"server", "get", "alice", "lab7", "--config",
          AgentConfig("[Security]\nSessionText=not the site's text\n")},
         1},
        {"nobody listening",
         {"server", "get", "alice", "lab7", "--host", "127.0.0.1", "--port",
          std::to_string(closedPort)},
         1},
        {"a settings file that is not there",
         {"server", "get", "alice", "lab7", "--config", m_folder.File("missing.INI")},
         2},
        {"a port that is none", {"server", "get", "alice", "lab7", "--port", "99999"}, 2},
        {"the PC missing", {"server", "get", "alice"}, 2},
    };
    for (const auto& c : cases) {
        const auto result = Run(c.args);
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.AllOutput();
        // No failure may print a partial answer on stdout.
        EXPECT_TRUE(result.out.empty()) << c.what << ": " << result.out;
        EXPECT_NE(result.err.find("horalis-admin"), std::string::npos) << c.what;
    }
}

} // namespace
} // namespace horalis::test
