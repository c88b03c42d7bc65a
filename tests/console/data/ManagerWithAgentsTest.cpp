// The manager's remote work against real HoraCli processes: a status check
// through the job list ends in the computer's state and in its row, a
// refresh makes the agent fetch again.
#include "AgentProcess.h"
#include "ConnectionCounter.h"
#include "DbTestSupport.h"

#include "console/data/MPManager.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace horalis {
namespace {

using namespace std::chrono_literals;

// The same text is given to the agent at start and written as SessionText in Config.ini, so the
// console and the agent share it.
constexpr const char* SiteText = "A site text of the manager test";

class ManagerWithAgents : public ::testing::Test {
protected:
    // The agent must start first, because its UDP port, which goes into Config.ini, is known only
    // after it starts.
    void SetUp() override {
        test::CreateDatabase(settings);
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(folder.File("Settings.ini"), settings));
        std::filesystem::create_directories(folder.File("agent"));
        std::filesystem::create_directories(folder.File("data"));
        std::string error;
        ASSERT_TRUE(agent.Start(server.Port(), SiteText, &error)) << error;
        // The site's settings: its agents' port and session text; names by
        // DNS only, so that no NetBIOS broadcast leaves the test machine.
        test::WriteTextFile(folder.File("data/Config.ini"),
                            "[Settings]\nUDP Port=" + std::to_string(agent.UdpPort()) +
                                "\nNetworked=1\n[Security]\nSessionText=" + SiteText +
                                "\n[Remote Access]\nNetBIOS=0\n");
    }

    TMPManager::Places Places() const {
        return {folder.File("data"), folder.File("Settings.ini"), folder.File("program")};
    }

    // Drains the manager's notifications until `count` jobs have finished.
    static bool WaitForJobs(TMPManager& manager, int& finished, int count) {
        // Each round waits up to 100 ms for a notification, then drains the queue so the listeners
        // run on this thread; WaitUntil bounds the whole wait.
        return test::WaitUntil([&] {
            manager.JobHelper().WaitForNotification(100ms);
            manager.DrainJobNotifications();
            return finished >= count;
        });
    }

    test::TempFolder folder;
    db::ConnectionSettings settings = test::EmbeddedSettings(folder.File("Horalis.fdb"));
    // Counts the connections made to it; its port is given to the agent in SetUp.
    test::ConnectionCounter server;
    // Declared after folder, whose agent subfolder it takes when constructed.
    test::AgentProcess agent{folder.File("agent")};
};

TEST_F(ManagerWithAgents, AStatusCheckFindsTheAgentAndIsStored) {
    TMPManager manager(Places());
    ASSERT_TRUE(manager.Initialise()) << manager.LastError();
    int finished = 0;
    manager.JobHelper().AddListener(&finished, [&](TRemoteFunctionsHelper&, JobNotification what) {
        finished += what == JobNotification::JOB_FINISHED ? 1 : 0;
    });
    int changes = 0;
    manager.OnJobsChanged = [&](TMPManager&) { ++changes; };
    TComputer* live = nullptr;
    TComputer* silent = nullptr;
    bool isNew = false;
    manager.FindOrAddComputer("127.0.0.1", "", live, isNew);
    manager.FindOrAddComputer("nowhere.invalid", "", silent, isNew);

    ASSERT_TRUE(manager.QueueVersionCheck(*live));
    ASSERT_TRUE(manager.QueueVersionCheck(*silent));
    EXPECT_FALSE(manager.QueueVersionCheck(*live)) << "one job at a time";
    ASSERT_TRUE(WaitForJobs(manager, finished, 2));
    EXPECT_GE(changes, 4) << "two started, two finished";

    EXPECT_EQ(live->Status(), ComputerStatus::Online);
    EXPECT_EQ(live->PCInfo().AgentVersion(), HORALIS_VERSION);
    EXPECT_TRUE(live->LastJobOK());
    EXPECT_TRUE(live->AgentInstalled());
    // Agent state 1 is the state StatusText shows as "Agent not installed".
    EXPECT_EQ(silent->PCInfo().AgentState(), 1);
    EXPECT_FALSE(silent->LastJobOK());
    EXPECT_EQ(silent->LastError(), "Agent is not running");
    EXPECT_EQ(silent->StatusText(), "Agent not installed");

    // The check's result reaches the database only through SaveAll, as Installed = 1.
    EXPECT_EQ(manager.Computers().SaveAll(), 0u);
    EXPECT_EQ(test::QueryInt(settings,
                             "SELECT COUNT(*) FROM Computers WHERE Installed = 1 AND "
                             "Computer = '127.0.0.1'"),
              1);
    // Removed before finished goes out of scope, since the listener is keyed by its address and
    // captures it by reference.
    manager.JobHelper().RemoveListener(&finished);
}

TEST_F(ManagerWithAgents, ARefreshMakesTheAgentFetchAgain) {
    TMPManager manager(Places());
    ASSERT_TRUE(manager.Initialise()) << manager.LastError();
    int finished = 0;
    manager.JobHelper().AddListener(&finished, [&](TRemoteFunctionsHelper&, JobNotification what) {
        finished += what == JobNotification::JOB_FINISHED ? 1 : 0;
    });
    TComputer* pc = nullptr;
    bool isNew = false;
    manager.FindOrAddComputer("127.0.0.1", "", pc, isNew);
    ASSERT_TRUE(manager.QueueRefreshSettings(*pc));
    ASSERT_TRUE(WaitForJobs(manager, finished, 1));
    EXPECT_TRUE(pc->LastJobOK());
    // The refresh ends with the agent connecting to the counting server; the agent's log is
    // printed if it never does.
    EXPECT_TRUE(test::WaitUntil([&] { return server.Connections() >= 1; })) << agent.LogText();
    manager.JobHelper().RemoveListener(&finished);
}

} // namespace
} // namespace horalis
