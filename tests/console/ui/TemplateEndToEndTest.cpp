// A template made in the templates dialog reaches the agent unchanged: the
// dialog saves it into the database that HoraSrv serves, and HoraCli,
// fetching it when the user logs on, keeps the very bytes as Template.hrl.
#include "AgentFixture.h"
#include "ModalDriver.h"
#include "TemplateServerProcess.h"
#include "support/Waiting.h"

#include "console/ui/EditTemplateForm.h"
#include "console/ui/TemplatesEditor.h"
#include "console/ui/TimeGrid.h"
#include "db/FirebirdDataModule.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstdlib>

namespace horalis::test {
namespace {

// Runs the agent fixture alongside a template server process whose database file is the one the
// dialog edits, so one template can travel from the console dialog through the server to the
// agent.
class TemplateEndToEndTest : public AgentFixture {
protected:
    void SetUp() override {
        // The fixture's setup runs first because m_temp, used below, belongs to the fixture.
        AgentFixture::SetUp();
        // The dialog opens the database in this process: its engine files
        // go below the test's folder too.
        ::setenv("HORALIS_DATA_ROOT", m_temp->File("console").c_str(), 1);
        m_server = std::make_unique<TemplateServerProcess>(m_temp->File("server"));
        // Pointing the dialog's connection at the database file below the server's folder makes
        // the dialog and the server share one database.
        m_database.databaseFile =
            m_server->Folder() + "/db/" + TFirebirdDataModule::DatabaseFileName;
    }
    void TearDown() override {
        // The server process is released before the fixture tears down, which reverses the order
        // SetUp made things in.
        m_server.reset();
        AgentFixture::TearDown();
        ::unsetenv("HORALIS_DATA_ROOT");
    }

    // Reads the Data blob of the row with this template name straight from the database, in a
    // read-only transaction of its own. No matching row gives an empty string.
    std::string StoredStream(const std::string& name) {
        db::Connection connection;
        connection.Attach(m_database);
        db::Transaction transaction(connection, db::TransactionOptions::ReadOnlyReadCommitted());
        db::Statement query(transaction, "SELECT Data FROM Templates WHERE TemplateName = ?");
        query.BindText(0, name).Open();
        return query.Fetch() ? query.GetBlob(0u) : std::string();
    }

    std::unique_ptr<TemplateServerProcess> m_server;
    db::ConnectionSettings m_database;
};

TEST_F(TemplateEndToEndTest, TheDialogsTemplateArrivesByteForByteAsTemplateHrl) {
    // Declared outside the block so the stream outlives the editor, which is destroyed when the
    // block ends and before the server is started.
    std::string saved;
    {
        TTemplatesEditor editor;
        editor.SetConnection(m_database);
        editor.show();
        ModalDriver driver;
        // The step runs on the modal that the AddTemplate click below opens. Finish then reports
        // whether the step ran.
        driver.Then([](QWidget* modal) {
            auto* form = qobject_cast<TEditTemplateForm*>(modal);
            ASSERT_NE(form, nullptr);
            QTest::keyClicks(form->Edit1(), "Pupils");
            QTest::keyClicks(form->Edit2(), "Made in the console: \"quiet\" week");
            // The trailing newline leaves an empty last line, which the URL check at the end
            // expects not to become a third entry.
            form->URLS()->setPlainText("games\\.example\nvideo.*\n");
            // Everything is allowed first, so the only blocked segments are the eight cleared
            // below, 16 through 23.
            form->TimeGrid1()->findChild<QAction*>("AllowAllAction")->trigger();
            // Blocked on Monday mornings only.
            for (int segment = 16; segment < 24; ++segment)
                form->TimeGrid1()->DayWindow(1)->SetAllowed(segment, false);
            test::PressButton(form, "OK");
        });
        QTest::mouseClick(editor.findChild<QPushButton*>("AddTemplate"), Qt::LeftButton);
        ASSERT_TRUE(driver.Finish());
        QTest::mouseClick(editor.findChild<QPushButton*>("OKAction"), Qt::LeftButton);
        ASSERT_EQ(editor.result(), QDialog::Accepted);
        const TTimeTemplate* item = editor.Store().FindByName("Pupils");
        ASSERT_NE(item, nullptr);
        // The in-memory item's stream after OK is the reference that both the database row and,
        // later, Template.hrl are compared with.
        saved = StreamOf(*item);
    }
    ASSERT_EQ(StoredStream("Pupils"), saved) << "the dialog's template is the row's stream";

    // The user is created and given the template before the server starts.
    m_server->Admin({"user", "add", m_user});
    m_server->Admin({"assign", "user", m_user, "Pupils"});
    ASSERT_TRUE(m_server->Start());
    WriteSettings("127.0.0.1", m_server->Port());
    StartAgent();
    LogOn();
    // The log line only shows that the agent saved the template, so the file itself is then polled
    // until its bytes match.
    ASSERT_TRUE(WaitForLog("Saving user template: Pupils Revision: 0")) << LogText();
    ASSERT_TRUE(WaitUntil([&] { return ReadTextFile(TemplateFile()) == saved; }))
        << "Template.hrl differs from the saved stream";

    TTimeTemplate received;
    // Loading the file back checks that the bytes still parse into the same description, URLs and
    // times. Segment 16 of day 1 is blocked, while 24, the first segment past the loop's range,
    // stays allowed.
    ASSERT_TRUE(received.LoadFromFile(TemplateFile())) << received.LastError();
    EXPECT_EQ(received.TemplateDesc(), "Made in the console: \"quiet\" week");
    EXPECT_EQ(received.URLs(), std::vector<std::string>({"games\\.example", "video.*"}));
    EXPECT_FALSE(received.Days(1)->IsAllowed(16));
    EXPECT_TRUE(received.Days(1)->IsAllowed(24));
}

} // namespace
} // namespace horalis::test
