// The real HoraCli against the real HoraSrv and a real embedded database made
// with horalis-admin: logon, fetch, Template.hrl as the database holds it.
#include "AgentFixture.h"

#include "core/FileUtils.h"
#include "platform/Platform.h"
#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace horalis::test {
namespace {
namespace fs = std::filesystem;

bool Accepts(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (connected)
        ::send(fd, "BYE\r\n", 5, MSG_NOSIGNAL);
    ::close(fd);
    return connected;
}

class AgentWithServerProcessTest : public AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        m_serverRoot = m_temp->File("server");
        fs::create_directories(m_serverRoot + "/db");
        fs::create_directories(m_serverRoot + "/run");
        m_databaseSettings = m_serverRoot + "/Settings.ini";
        ASSERT_TRUE(WriteFileAtomically(m_databaseSettings,
                                        "[Storage]\nHostName=\nPath=" + m_serverRoot + "/db\n"));
        Admin({"create-db"});
    }
    void TearDown() override {
        if (m_server)
            m_server->Stop();
        AgentFixture::TearDown();
    }

    std::vector<std::string> ServerEnvironment() const {
        return {"HORALIS_DATA_ROOT=" + m_serverRoot + "/data",
                "HORALIS_RUNTIME_DIR=" + m_serverRoot + "/run",
                "HORALIS_UNIT_DIR=" + m_serverRoot + "/units"};
    }
    void Admin(std::vector<std::string> arguments, bool database = true) {
        if (database) {
            arguments.push_back("--settings");
            arguments.push_back(m_databaseSettings);
        }
        const RunResult result = RunProgram(std::string(HORALIS_BIN_DIR) + "/horalis-admin",
                                            arguments, m_serverRoot, ServerEnvironment());
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.out << result.err;
    }
    // A template made and imported with horalis-admin; its stream as the
    // database holds it.
    std::string AddTemplate(const std::string& name, const std::string& site) {
        const std::string file = m_serverRoot + "/" + name + ".hrl";
        Admin({"template", "new", file, "--name", name, "--desc", name + " template", "--allow",
               "Mon-Fri", "08:00-16:00", "--site", site},
              false);
        Admin({"template", "import", file});
        const std::string exported = m_serverRoot + "/" + name + "-export.hrl";
        Admin({"template", "export", name, exported});
        return ReadTextFile(exported);
    }
    void StartServer() {
        m_serverPort = FreeTcpPort();
        ASSERT_TRUE(WriteFileAtomically(m_serverRoot + "/HoraSrv.INI",
                                        "[Settings]\nPort=" + std::to_string(m_serverPort) +
                                            "\nBindAddress=127.0.0.1\n"));
        m_server = std::make_unique<BackgroundProcess>(
            std::string(HORALIS_BIN_DIR) + "/HoraSrv",
            std::vector<std::string>{"--config", m_serverRoot + "/HoraSrv.INI", "--settings",
                                     m_databaseSettings},
            m_serverRoot + "/server-output.log", ServerEnvironment());
        ASSERT_TRUE(WaitUntil([this] { return Accepts(m_serverPort); }));
    }

    std::string m_serverRoot;
    std::string m_databaseSettings;
    unsigned short m_serverPort = 0;
    std::unique_ptr<BackgroundProcess> m_server;
};

TEST_F(AgentWithServerProcessTest, TheUsersTemplateFromTheDatabaseBecomesTemplateHrl) {
    const std::string pupils = AddTemplate("Pupils", "games.example");
    AddTemplate("LabPCs", "video.example");
    ASSERT_FALSE(pupils.empty());
    Admin({"user", "add", m_user});
    Admin({"pc", "add", GetComputerFQDN()});
    Admin({"assign", "user", m_user, "Pupils"});
    Admin({"assign", "pc", GetComputerFQDN(), "LabPCs"});
    StartServer();

    WriteSettings("127.0.0.1", m_serverPort);
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("App Started OK.  ProcessID is: ")) << LogText();
    const std::string log = LogText();
    EXPECT_NE(log.find("A user template is available"), std::string::npos);
    EXPECT_NE(log.find("A PC template is available"), std::string::npos);
    EXPECT_NE(log.find("Saving user template: Pupils Revision: 0"), std::string::npos);
    EXPECT_EQ(ReadTextFile(TemplateFile()), pupils);
    EXPECT_EQ(ProcessUid(LastProtectorPid()), m_userUid);
}

TEST_F(AgentWithServerProcessTest, AnAccountWithoutTemplatesNeedsNoProtection) {
    Admin({"user", "add", m_user});
    StartServer();
    WriteSettings("127.0.0.1", m_serverPort);
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("No protection necessary")) << LogText();
    EXPECT_NE(LogText().find("No specific user template exists for this user"), std::string::npos);
    EXPECT_FALSE(fs::exists(TemplateFile()));
}

} // namespace
} // namespace horalis::test
