// The real HoraCli against the real HoraSrv and a real embedded database made
// with horalis-admin: logon, fetch, Template.hrl as the database holds it.
#include "AgentFixture.h"
#include "TemplateServerProcess.h"

#include "platform/NetworkIdentity.h"

#include <filesystem>

namespace horalis::test {
namespace {
namespace fs = std::filesystem;

// Each test gets a fresh TemplateServerProcess in the "server" subfolder of the fixture's
// temporary folder, so no database is shared between tests.
class AgentWithServerProcessTest : public AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        m_server = std::make_unique<TemplateServerProcess>(m_temp->File("server"));
    }
    void TearDown() override {
        // The server is released before the fixture's own teardown runs.
        m_server.reset();
        AgentFixture::TearDown();
    }
    // Made and imported with horalis-admin: allowed on weekdays from 8 to 16.
    std::string AddTemplate(const std::string& name, const std::string& site) {
        // The returned text is what the test compares with Template.hrl byte for byte, so it
        // stands for the template as the database holds it.
        return m_server->AddTemplate(name, {"--desc", name + " template", "--allow", "Mon-Fri",
                                            "08:00-16:00", "--site", site});
    }

    std::unique_ptr<TemplateServerProcess> m_server;
};

// Both a user and a PC template are assigned, but the log must show only the user's Pupils saved,
// at revision 0, and Template.hrl must hold exactly its text.
TEST_F(AgentWithServerProcessTest, TheUsersTemplateFromTheDatabaseBecomesTemplateHrl) {
    const std::string pupils = AddTemplate("Pupils", "games.example");
    AddTemplate("LabPCs", "video.example");
    ASSERT_FALSE(pupils.empty());
    m_server->Admin({"user", "add", m_user});
    m_server->Admin({"pc", "add", GetComputerFQDN()});
    m_server->Admin({"assign", "user", m_user, "Pupils"});
    m_server->Admin({"assign", "pc", GetComputerFQDN(), "LabPCs"});
    // The server starts only after every admin command has filled the database.
    ASSERT_TRUE(m_server->Start());

    WriteSettings("127.0.0.1", m_server->Port());
    StartAgent();
    LogOn();
    // The log is read once, after the Protector's start line, and the checks below expect the
    // fetch and save lines to be in it by then.
    ASSERT_TRUE(WaitForLog("App Started OK.  ProcessID is: ")) << LogText();
    const std::string log = LogText();
    EXPECT_NE(log.find("A user template is available"), std::string::npos);
    EXPECT_NE(log.find("A PC template is available"), std::string::npos);
    EXPECT_NE(log.find("Saving user template: Pupils Revision: 0"), std::string::npos);
    EXPECT_EQ(ReadTextFile(TemplateFile()), pupils);
    // The Protector must run under the logged-on user's uid, not the agent's.
    EXPECT_EQ(ProcessUid(LastProtectorPid()), m_userUid);
}

// The user exists in the database but has no template assigned, so the agent logs that no
// protection is needed and writes no Template.hrl.
TEST_F(AgentWithServerProcessTest, AnAccountWithoutTemplatesNeedsNoProtection) {
    m_server->Admin({"user", "add", m_user});
    ASSERT_TRUE(m_server->Start());
    WriteSettings("127.0.0.1", m_server->Port());
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("No protection necessary")) << LogText();
    EXPECT_NE(LogText().find("No specific user template exists for this user"), std::string::npos);
    EXPECT_FALSE(fs::exists(TemplateFile()));
}

} // namespace
} // namespace horalis::test
