// The "Actions" window follows real jobs: a status check of a PC with a
// running agent and of one without ends in the texts of their last job, and
// "Clear Completed" keeps only PCs whose job is still under way.
#include "AgentProcess.h"
#include "ConnectionCounter.h"
#include "DbTestSupport.h"
#include "console/data/MPManager.h"
#include "console/ui/PCInstallProgressForm.h"
#include "console/ui/WidgetRender.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <filesystem>

namespace horalis {
namespace {

using namespace std::chrono_literals;

// The agent is started with this text, and the console's Config.ini carries it as SessionText, so
// both sides hold the same text.
constexpr const char* SiteText = "A site text of the actions window test";

// Fields are built in declaration order, so m_folder comes first because m_settings and m_agent
// take their paths from it. They are destroyed in reverse order, so the manager ends before the
// agent, the counter and the folder.
class ActionsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateDatabase(m_settings);
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(m_folder.File("Settings.ini"), m_settings));
        std::filesystem::create_directories(m_folder.File("agent"));
        std::filesystem::create_directories(m_folder.File("data"));
        std::string error;
        // The agent reports to the ConnectionCounter's port. Its UDP port is only known once it
        // runs, so Config.ini is written after this call.
        ASSERT_TRUE(m_agent.Start(m_server.Port(), SiteText, &error)) << error;
        // Names by DNS only, so that no NetBIOS broadcast leaves the machine.
        test::WriteTextFile(m_folder.File("data/Config.ini"),
                            "[Settings]\nUDP Port=" + std::to_string(m_agent.UdpPort()) +
                                "\nNetworked=1\n[Security]\nSessionText=" + SiteText +
                                "\n[Remote Access]\nNetBIOS=0\n");
        // The manager reads Config.ini from the data folder, so that file must exist before
        // Initialise.
        m_manager = std::make_unique<TMPManager>(TMPManager::Places{
            m_folder.File("data"), m_folder.File("Settings.ini"), m_folder.File("program")});
        ASSERT_TRUE(m_manager->Initialise()) << m_manager->LastError();
    }

    // Drains the job notifications as the main window's event loop would.
    bool WaitForJobs(const std::function<bool()>& done) {
        // Each round gives a job notification up to 50 ms to arrive, hands the notifications to
        // the computers and runs Qt events so the window repaints, then checks done.
        return test::WaitUntil([&] {
            m_manager->JobHelper().WaitForNotification(50ms);
            m_manager->DrainJobNotifications();
            QApplication::processEvents();
            return done();
        });
    }

    TComputer* Add(const std::string& name) {
        TComputer* computer = nullptr;
        bool isNew = false;
        m_manager->FindOrAddComputer(name, "", computer, isNew);
        return computer;
    }

    test::TempFolder m_folder;
    db::ConnectionSettings m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
    test::ConnectionCounter m_server;
    test::AgentProcess m_agent{m_folder.File("agent")};
    std::unique_ptr<TMPManager> m_manager;
};

TEST_F(ActionsWindow, RowsFollowTheJobsAndClearCompletedKeepsTheBusyOnes) {
    TPCInstallProgressForm window;
    window.SetManager(m_manager.get());
    TComputer* live = Add("127.0.0.1");
    // "nowhere.invalid" lies in the reserved .invalid domain, so its name never resolves and its
    // status check ends in an error.
    TComputer* silent = Add("nowhere.invalid");
    // Adding three times yields two rows, in the order first added: row 0 is live and row 1 is
    // silent.
    for (TComputer* computer : {live, silent, live}) // listed once however often added
        window.AddComputer(*computer);
    ASSERT_EQ(window.RowCount(), 2);
    ASSERT_TRUE(m_manager->QueueVersionCheck(*live));
    ASSERT_TRUE(m_manager->QueueVersionCheck(*silent));
    // ActionsStateImage is 1 while the job is queued, and 0 once it is over, as checked after the
    // wait.
    EXPECT_EQ(ActionsStateImage(*live), 1) << "queued";
    window.show();

    // The wait ends once both PCs have left Queued and Busy, whatever state they ended in.
    ASSERT_TRUE(WaitForJobs([&] {
        return live->Status() != ComputerStatus::Queued && live->Status() != ComputerStatus::Busy &&
               silent->Status() != ComputerStatus::Queued && silent->Status() != ComputerStatus::Busy;
    }));
    EXPECT_EQ(window.NameText(0), "127.0.0.1");
    EXPECT_EQ(window.StatusText(0), QString::fromStdString(live->StatusText()));
    EXPECT_TRUE(live->LastJobOK());
    EXPECT_EQ(window.StatusText(1), "Error checking status (Agent is not running)");
    EXPECT_EQ(ActionsStateImage(*live), 0);
    test::RenderToPng(window, "actions");

    // One PC gets another job; clearing keeps it while its job is queued.
    ASSERT_TRUE(m_manager->QueueRefreshSettings(*live));
    window.ClearCompleted();
    // The refresh may already be over when ClearCompleted runs, so the row count is only checked
    // while the job is still queued or busy.
    if (live->Status() == ComputerStatus::Queued || live->Status() == ComputerStatus::Busy) {
        ASSERT_EQ(window.RowCount(), 1);
        EXPECT_EQ(window.NameText(0), "127.0.0.1");
    }
    ASSERT_TRUE(WaitForJobs([&] {
        return live->Status() != ComputerStatus::Queued && live->Status() != ComputerStatus::Busy;
    }));
    // The live PC is row 0 whether or not the clear above removed the other row.
    EXPECT_EQ(window.StatusText(0), "Template refreshed OK");
    // With no job under way, clearing removes every row.
    window.ClearCompleted();
    EXPECT_EQ(window.RowCount(), 0);
}

TEST_F(ActionsWindow, AComputerDeletedWhileListedStaysReadable) {
    TPCInstallProgressForm window;
    window.SetManager(m_manager.get());
    TComputer* silent = Add("nowhere.invalid");
    window.AddComputer(*silent);
    // The window is not told of the deletion; its row must still give the name after the manager
    // has deleted the computer.
    ASSERT_TRUE(m_manager->DeleteComputer(silent));
    ASSERT_EQ(m_manager->Computers().Count(), 0u);
    EXPECT_EQ(window.NameText(0), "nowhere.invalid");
    window.ClearAll();
    EXPECT_EQ(window.RowCount(), 0);
}

} // namespace
} // namespace horalis
