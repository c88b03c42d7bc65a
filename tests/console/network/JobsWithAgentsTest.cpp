// Jobs that talk to agents: real HoraCli processes and silent sockets, run
// through the job list as the console runs them.
#include "AgentProcess.h"
#include "ConnectionCounter.h"
#include "FakeAgent.h"
#include "TestTargets.h"
#include "console/network/RemoteCommsClass.h"
#include "console/network/RemoteFunctionsHelper.h"
#include "platform/NetworkIdentity.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

namespace horalis {
namespace {

using namespace std::chrono_literals;
using test::StatusCheckTarget;
using test::WaitUntil;

class JobsWithAgents : public ::testing::Test {
protected:
    // A real agent in its own folder, its server at `serverPort`.
    test::AgentProcess& StartAgent(std::uint16_t serverPort, const std::string& sessionText = "") {
        const std::string folder = m_temp.File("agent" + std::to_string(m_agents.size()));
        std::filesystem::create_directories(folder);
        m_agents.push_back(std::make_unique<test::AgentProcess>(folder));
        std::string error;
        EXPECT_TRUE(m_agents.back()->Start(serverPort, sessionText, &error)) << error;
        return *m_agents.back();
    }

    // Drains until `count` jobs have finished.
    static bool WaitForFinished(TRemoteFunctionsHelper& helper, int& finished, int count) {
        return WaitUntil([&] {
            helper.WaitForNotification(100ms);
            helper.DrainNotifications();
            return finished >= count;
        });
    }

    test::TempFolder m_temp{"horalis-console-network"};
    std::vector<std::unique_ptr<test::AgentProcess>> m_agents;
};

TEST_F(JobsWithAgents, AgentsAnswerWithTheirVersionAndAnotherSiteTextGetsNoAnswer) {
    const std::uint16_t noServer = test::FreeTcpPort();
    for (int i = 0; i < 3; ++i)
        StartAgent(noServer);
    test::AgentProcess& otherSite = StartAgent(noServer, "Our own site text");
    ASSERT_FALSE(HasFailure());

    // All asked at once, each on its own port.
    std::vector<std::future<std::pair<bool, std::string>>> answers;
    for (const auto& agent : m_agents) {
        answers.push_back(std::async(std::launch::async, [port = agent->UdpPort()] {
            TRemoteCommsClass comms;
            comms.SetAddress("127.0.0.1");
            comms.SetPort(port);
            const bool answered = comms.CheckVersion();
            return std::make_pair(answered, answered ? comms.Version() : comms.ErrorText());
        }));
    }
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(answers[i].get(), std::make_pair(true, std::string(HORALIS_VERSION))) << i;
    // That agent answered, keyed with its own text, and the answer was
    // dropped: silence, no error.
    EXPECT_EQ(answers[3].get(), std::make_pair(false, std::string()));
    EXPECT_TRUE(otherSite.WaitForLog("Response Sent"));

    TRemoteCommsClass sameSite("Our own site text");
    sameSite.SetAddress("127.0.0.1");
    sameSite.SetPort(otherSite.UdpPort());
    EXPECT_TRUE(sameSite.CheckVersion());
    EXPECT_EQ(sameSite.Version(), HORALIS_VERSION);
}

TEST_F(JobsWithAgents, AStatusCheckOfLiveAndSilentPCsFindsEveryAgent) {
    const std::uint16_t noServer = test::FreeTcpPort();
    for (int i = 0; i < 3; ++i)
        StartAgent(noServer);
    ASSERT_FALSE(HasFailure());
    // Bound and never read: no "port unreachable" gives them away.
    std::vector<std::unique_ptr<test::FakeAgent>> silent;
    for (int i = 0; i < 12; ++i)
        silent.push_back(std::make_unique<test::FakeAgent>());

    // Two at a time: most jobs wait in the queue, their queries already out.
    TJobList::Options options;
    options.limits.maxThreads = 2;
    TRemoteFunctionsHelper helper(options);
    int finished = 0;
    helper.AddListener(this, [&](TRemoteFunctionsHelper&, JobNotification what) {
        finished += what == JobNotification::JOB_FINISHED ? 1 : 0;
    });
    std::vector<std::shared_ptr<StatusCheckTarget>> live, quiet;
    for (const auto& agent : m_agents)
        live.push_back(std::make_shared<StatusCheckTarget>("127.0.0.1", agent->UdpPort()));
    for (const auto& peer : silent)
        quiet.push_back(std::make_shared<StatusCheckTarget>("127.0.0.1", peer->Port()));
    // Live ones last: their early answers wait the longest to be picked up.
    for (const auto& target : quiet)
        ASSERT_TRUE(helper.JobList().AddJob(JobType::Communicate, target));
    for (const auto& target : live)
        ASSERT_TRUE(helper.JobList().AddJob(JobType::Communicate, target));

    ASSERT_TRUE(WaitForFinished(helper, finished, 15)) << finished;
    for (const auto& target : live) {
        EXPECT_EQ(target->PCInfo().AgentState(), 3);
        EXPECT_EQ(target->PCInfo().AgentVersion(), HORALIS_VERSION);
        EXPECT_EQ(target->Status(), ComputerStatus::Online);
    }
    for (const auto& target : quiet) {
        // Reachable as far as the console can tell, with no agent.
        EXPECT_EQ(target->PCInfo().AgentState(), 1);
        EXPECT_EQ(target->PCInfo().AgentVersion(), "");
        EXPECT_EQ(target->PCInfo().Responds(), 1);
    }
    for (const auto& target : live)
        EXPECT_EQ(target->Started(), 1);
    EXPECT_EQ(helper.JobList().RunningCount(), 0);
    EXPECT_TRUE(helper.WaitForThreads(20s));
}

TEST_F(JobsWithAgents, ARefreshJobMakesTheAgentFetchItsTemplate) {
    test::ConnectionCounter server;
    test::AgentProcess& agent = StartAgent(server.Port());
    ASSERT_FALSE(HasFailure());
    // Nobody is logged on: nothing fetches by itself.
    EXPECT_EQ(server.Connections(), 0);

    TRemoteFunctionsHelper helper(TJobList::Options{});
    int finished = 0;
    helper.AddListener(this, [&](TRemoteFunctionsHelper&, JobNotification what) {
        finished += what == JobNotification::JOB_FINISHED ? 1 : 0;
    });
    const auto target = std::make_shared<StatusCheckTarget>("127.0.0.1", agent.UdpPort());
    ASSERT_TRUE(helper.JobList().AddJob(JobType::Refresh, target));
    ASSERT_TRUE(WaitForFinished(helper, finished, 1));
    EXPECT_EQ(target->PCInfo().AgentState(), 3);
    EXPECT_EQ(target->LastJobType(), JobType::Refresh);
    EXPECT_TRUE(agent.WaitForLog("Refresh Headers Validate")) << agent.LogText();
    EXPECT_TRUE(WaitUntil([&] { return server.Connections() >= 1; })) << agent.LogText();
}

TEST_F(JobsWithAgents, InterrogateFindsThisPCsAgentThroughItsServiceState) {
    if (std::filesystem::exists("/run/systemd/system"))
        GTEST_SKIP() << "systemd answers for this PC's services";
    test::AgentProcess& agent = StartAgent(test::FreeTcpPort());
    ASSERT_FALSE(HasFailure());
    // This process asks the service state where that agent answers.
    ::setenv("HORALIS_RUNTIME_DIR", agent.RuntimeFolder().c_str(), 1);
    TRemotePCInfo info;
    const std::string fqdn = GetComputerFQDN();
    info.SetComputerName(fqdn.substr(0, fqdn.find('.')));
    info.SetUDPPort(agent.UdpPort());
    ASSERT_TRUE(info.IsLocalPC());
    info.Interrogate();
    ::unsetenv("HORALIS_RUNTIME_DIR");
    EXPECT_EQ(info.Responds(), 1);
    EXPECT_EQ(info.AgentState(), 3);
    if (!info.IPAddress().empty()) {
        EXPECT_EQ(info.AgentVersion(), HORALIS_VERSION) << info.IPAddress();
    }
    EXPECT_EQ(info.CShareState(), 1);
    EXPECT_EQ(info.AdminShareState(), 1);
}

TEST_F(JobsWithAgents, TheOwnerGoesWhileAJobWaitsForASilentAgent) {
    // An answer time no test waits out: only ending the job ends the wait.
    const auto hub = std::make_shared<TAgentQueryHub>(TAgentQueryHub::Options{600000ms, 10000ms});
    test::FakeAgent silentA, silentB;
    const auto running = std::make_shared<StatusCheckTarget>("127.0.0.1", silentA.Port(), hub);
    const auto waiting = std::make_shared<StatusCheckTarget>("127.0.0.1", silentB.Port(), hub);
    TJobList::Options options;
    options.limits.maxThreads = 1;
    auto helper = std::make_unique<TRemoteFunctionsHelper>(options);
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};
    helper->SetWakeUp([&] { late += gone ? 1 : 0; });
    helper->AddListener(this,
                        [&](TRemoteFunctionsHelper&, JobNotification) { late += gone ? 1 : 0; });
    ASSERT_TRUE(helper->JobList().AddJob(JobType::Communicate, running));
    ASSERT_TRUE(helper->JobList().AddJob(JobType::Communicate, waiting));
    // The waiting job's query went out early; the running job's is waited for.
    ASSERT_TRUE(silentA.Receive().has_value());
    ASSERT_TRUE(silentB.Receive().has_value());

    helper.reset();
    gone = true;
    // The stop ended the wait, so the thread ended within the stop's limit.
    EXPECT_EQ(running->Finished(), 1);
    EXPECT_FALSE(running->PCInfo().Busy());
    EXPECT_EQ(waiting->Started(), 0);
    EXPECT_EQ(waiting->Status(), ComputerStatus::Queued);
    EXPECT_EQ(late, 0);
}

} // namespace
} // namespace horalis
