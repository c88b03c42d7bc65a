// Version and refresh queries against sockets of the test that play the
// agent: what counts as an answer, where the datagrams go, early queries.
#include "FakeAgent.h"
#include "console/network/AgentQueryHub.h"
#include "console/network/RemoteCommsClass.h"
#include "console/network/RemotePCInfo.h"
#include "console/network/UDPComms.h"
#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "net/AgentDatagram.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <future>

namespace horalis {
namespace {

using namespace std::chrono_literals;
using test::FakeAgent;
namespace dg = agent_datagram;

// Every query made through one hub shares these times. answerTimeout is how long a query waits for
// an answer. freshness is how long a received result may be reused; the EarlyQuery tests rely on
// it.
std::shared_ptr<TAgentQueryHub> Hub(std::chrono::milliseconds answerTimeout = 3000ms,
                                    std::chrono::milliseconds freshness = 10000ms) {
    return std::make_shared<TAgentQueryHub>(TAgentQueryHub::Options{answerTimeout, freshness});
}

// Filled on the query's own thread and handed to the test thread through the future.
struct Outcome {
    bool answered = false;
    std::string version;
    std::string error;
};

// Each query gets its own thread and its own TUDPComms but shares the given hub. The lambda
// captures by value, so the future does not depend on the caller's locals.
std::future<Outcome> QueryAsync(std::shared_ptr<TAgentQueryHub> hub, std::string address,
                                std::uint16_t port, std::string sessionText = DefaultSessionText) {
    return std::async(std::launch::async, [=] {
        TUDPComms comms(sessionText, hub);
        comms.SetAddress(address);
        comms.SetPort(port);
        Outcome outcome;
        outcome.answered = comms.QueryVersion();
        // QueryVersion's result and Answered() must agree on every query.
        EXPECT_EQ(outcome.answered, comms.Answered());
        outcome.version = comms.Version();
        outcome.error = comms.ErrorText();
        return outcome;
    });
}

TEST(AgentQuery, OnlyAnAnswerToOurChallengeFromTheAgentAskedCounts) {
    // Each case: what the agent's side sends back to the request, in order.
    // A case that ends with the true answer must still get it: whatever came
    // first was dropped and the query went on waiting.
    struct Case {
        const char* what;
        // Receives the request bytes, so a reply can be built around the request's own challenge.
        std::function<std::vector<std::string>(const std::string& request)> replies;
        // When either flag is set, the true answer comes from a socket other than the one asked,
        // and the query must stay unanswered.
        bool fromAnotherPort = false;
        bool fromAnotherAddress = false;
        bool answered = true;
    };
    const auto answer = [](const std::string& request) {
        return FakeAgent::AnswerTo(request, "7.6.5.4");
    };
    // What goes first is a good answer but for one flaw, with another
    // version: taking it would show in the version.
    const auto flawed = [](const std::string& request) {
        return FakeAgent::AnswerTo(request, "6.6.6.6");
    };
    // Wraps a single bad datagram so that it is sent first and the true answer second.
    const auto then = [answer](std::function<std::string(const std::string&)> first) {
        return [answer, first](const std::string& request) {
            return std::vector<std::string>{first(request), answer(request)};
        };
    };
    const std::vector<Case> cases = {
        {"the answer", [answer](const std::string& r) { return std::vector{answer(r)}; }},
        {"wrong magic", then([flawed](const std::string& r) {
             std::string reply = flawed(r);
             // Changes only the byte at index 1, which the case name calls the magic.
             reply[1] = 'h';
             return reply;
         })},
        {"tag length byte 5", then([flawed](const std::string& r) {
             std::string reply = flawed(r);
             // Sets only the byte at index 274, as the case name describes.
             reply[274] = 5;
             return reply;
         })},
        {"other tag", then([flawed](const std::string& r) {
             std::string reply = flawed(r);
             // Changes only the byte at index 278; the case name calls it the tag.
             reply[278] = 'e';
             return reply;
         })},
        {"278 bytes", then([flawed](const std::string& r) { return flawed(r).substr(0, 278); })},
        {"empty datagram", then([](const std::string&) { return std::string(); })},
        {"279 random bytes", then([](const std::string&) { return RandomText(279); })},
        {"2000 bytes", then([](const std::string&) { return std::string(2000, '\x07'); })},
        {"keyed with another session text", then([](const std::string& r) {
             return FakeAgent::AnswerTo(r, "6.6.6.6", "Another site's text");
         })},
        {"answer to another request", then([](const std::string&) {
             // The reply answers a request with a fresh random challenge, so it cannot match this
             // query's challenge even though it is well formed.
             return FakeAgent::AnswerTo(dg::BuildRequest(RandomText(64), "0cAc"), "6.6.6.6");
         })},
        {"no VER: in the plain text", then([](const std::string& r) {
             // The key is traced from the line below: SHA1Hex of the session text, then the
             // reply's own random text, then the request's challenge. The reply is therefore
             // correctly keyed, and only its plain text lacks "VER:".
             const auto request = dg::ParseRequest(r);
             const std::string mine = RandomText(64);
             return dg::BuildReply(
                 mine, EncipherText("VERSION 6.6",
                                    SHA1Hex(DefaultSessionText + mine + request.challenge)));
         })},
        {"not hex", then([](const std::string&) {
             return dg::BuildReply(RandomText(64), "ZZ not hex at all");
         })},
        {"the answer from another port",
         [answer](const std::string& r) { return std::vector{answer(r)}; }, true, false, false},
        {"the answer from another address",
         [answer](const std::string& r) { return std::vector{answer(r)}; }, false, true, false},
    };

    // All queries wait at once: the silent cases cost one answer time in all.
    const auto hub = Hub();
    // One fake agent per case, and every query is started before any agent reads its request.
    std::vector<std::unique_ptr<FakeAgent>> agents;
    std::vector<std::future<Outcome>> outcomes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        agents.push_back(std::make_unique<FakeAgent>());
        outcomes.push_back(QueryAsync(hub, "127.0.0.1", agents.back()->Port()));
    }
    // One spare socket, shared by the cases that answer from another port.
    FakeAgent otherPort;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Each agent receives exactly one request, the one from its own query.
        const auto request = agents[i]->Receive();
        ASSERT_TRUE(request.has_value());
        // Every version request has the fixed request size, command "0cAc" and a 64-character
        // challenge.
        EXPECT_EQ(request->bytes.size(), dg::RequestSize);
        const auto parsed = dg::ParseRequest(request->bytes);
        EXPECT_TRUE(parsed.valid);
        EXPECT_EQ(parsed.command, "0cAc");
        EXPECT_EQ(parsed.challenge.size(), 64u);
        std::unique_ptr<FakeAgent> otherAddress;
        if (cases[i].fromAnotherAddress)
            otherAddress = std::make_unique<FakeAgent>("127.0.0.2", agents[i]->Port());
        const FakeAgent& sender = cases[i].fromAnotherPort      ? otherPort
                                  : cases[i].fromAnotherAddress ? *otherAddress
                                                                : *agents[i];
        // Every reply goes to request->from, the query's own socket, in the case's order.
        for (const auto& reply : cases[i].replies(request->bytes))
            sender.SendTo(reply, request->from);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // get() blocks until the query ends. Silent cases end when the hub's 3000 ms answer time
        // runs out.
        const Outcome outcome = outcomes[i].get();
        EXPECT_EQ(outcome.answered, cases[i].answered);
        EXPECT_EQ(outcome.version, cases[i].answered ? "7.6.5.4" : "");
        EXPECT_EQ(outcome.error, ""); // silence is no error
    }
    // Polled rather than checked once, because a finished query may leave the hub a little after
    // its result is returned.
    EXPECT_TRUE(test::WaitUntil([&] { return hub->PendingQueries() == 0; }));
}

TEST(AgentQuery, ThisPCsOwnAddressIsAskedOnLoopback) {
    const std::string own = GetLocalIPAddress();
    if (own.empty())
        GTEST_SKIP() << "this PC has no address but loopback";
    // Bound to loopback only: a datagram to the PC's network address would
    // not reach it.
    FakeAgent agent("127.0.0.1");
    // The query is addressed to the PC's network address, yet the loopback-only agent must receive
    // it.
    auto outcome = QueryAsync(Hub(), own, agent.Port());
    const auto request = agent.Receive();
    ASSERT_TRUE(request.has_value());
    agent.SendTo(FakeAgent::AnswerTo(request->bytes, "1.2.3.4"), request->from);
    const Outcome result = outcome.get();
    EXPECT_TRUE(result.answered);
    EXPECT_EQ(result.version, "1.2.3.4");
}

TEST(AgentQuery, ARefreshIsOneDatagramAndCountsAsSentWhenNobodyListens) {
    FakeAgent agent;
    TRemoteCommsClass comms;
    comms.SetAddress("127.0.0.1");
    comms.SetPort(agent.Port());
    // Returns true as soon as the datagram is sent; no answer is awaited.
    ASSERT_TRUE(comms.SendRefresh());
    const auto request = agent.Receive();
    ASSERT_TRUE(request.has_value());
    const auto parsed = dg::ParseRequest(request->bytes);
    EXPECT_EQ(request->bytes.size(), dg::RequestSize);
    EXPECT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.command, "Refr");
    EXPECT_EQ(parsed.commandLength, 4u);

    // No socket listens on a fresh free port, yet the send still counts as done and leaves no
    // error text.
    comms.SetPort(test::FreeUdpPort());
    EXPECT_TRUE(comms.SendRefresh());
    EXPECT_EQ(comms.ErrorText(), "");
}

TEST(AgentQuery, ANameThatDoesNotResolveFailsBeforeAnythingIsSent) {
    TRemoteCommsClass comms(DefaultSessionText, Hub());
    comms.SetAddress("no-such-host.invalid");
    comms.SetPort(test::FreeUdpPort());
    // Resolving the name fails, and a version check and a refresh give the same error text.
    EXPECT_FALSE(comms.CheckVersion());
    EXPECT_EQ(comms.ErrorText(), "Error sending data: Host not found: no-such-host.invalid");
    EXPECT_FALSE(comms.SendRefresh());
    EXPECT_EQ(comms.ErrorText(), "Error sending data: Host not found: no-such-host.invalid");
}

TEST(AgentQuery, ANameIsResolvedAndItsAgentAnswers) {
    FakeAgent agent("127.0.0.1");
    auto outcome = QueryAsync(Hub(), "localhost", agent.Port());
    const auto request = agent.Receive();
    ASSERT_TRUE(request.has_value());
    agent.SendTo(FakeAgent::AnswerTo(request->bytes, "3.2.1.0"), request->from);
    EXPECT_EQ(outcome.get().version, "3.2.1.0");
}

TEST(AgentQuery, CancelEndsTheWaitAtOnce) {
    // An answer time no test waits out: only the cancel can end the query.
    const auto hub = Hub(600000ms);
    FakeAgent silent;
    TRemoteCommsClass comms(DefaultSessionText, hub);
    comms.SetAddress("127.0.0.1");
    comms.SetPort(silent.Port());
    // Runs on another thread because CheckVersion blocks. The request is awaited first, so Cancel
    // arrives while the query is waiting.
    auto result = std::async(std::launch::async, [&] { return comms.CheckVersion(); });
    ASSERT_TRUE(silent.Receive().has_value());
    comms.Cancel();
    // 20 seconds against a 600000 ms answer time: only the cancel can make the result ready this
    // soon.
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(comms.ErrorText(), "Error receiving data: the query was cancelled");
}

TEST(AgentQuery, AQueryCancelledBeforeItBeginsSendsNothing) {
    FakeAgent agent;
    // A query once started stays with the hub for its whole answer time.
    const auto hub = Hub(600000ms);
    TUDPComms comms(DefaultSessionText, hub);
    comms.SetAddress("127.0.0.1");
    comms.SetPort(agent.Port());
    // Cancel comes before any query exists. QueryVersion must then fail with the cancel text and
    // leave the hub with no pending query.
    comms.Cancel();
    EXPECT_FALSE(comms.QueryVersion());
    EXPECT_EQ(comms.ErrorText(), "Error receiving data: the query was cancelled");
    EXPECT_EQ(hub->PendingQueries(), 0u);
}

class EarlyQuery : public ::testing::Test {
protected:
    // A PC named by its address, so its early query can be sent at once;
    // asked over UDP only, as a PC whose version class is not known.
    void Prepare(std::shared_ptr<TAgentQueryHub> hub) {
        // A dotted address; OnlyADottedAddressIsAskedEarly shows a host name is refused.
        m_info.SetComputerName("127.0.0.1");
        m_info.SetUDPPort(m_agent.Port());
        m_info.SetQueryHub(std::move(hub));
    }
    // Answers the next request with `version`.
    void Answer(const std::string& version) {
        const auto request = m_agent.Receive();
        ASSERT_TRUE(request.has_value());
        m_agent.SendTo(FakeAgent::AnswerTo(request->bytes, version), request->from);
    }

    FakeAgent m_agent;
    TRemotePCInfo m_info;
};

TEST_F(EarlyQuery, AFreshResultIsTakenWithoutAskingAgain) {
    const auto hub = Hub();
    Prepare(hub);
    // StartEarlyVersionQuery returns without waiting; Answer then serves its request from the test
    // thread.
    ASSERT_TRUE(m_info.StartEarlyVersionQuery());
    Answer("1.0.0.1");
    ASSERT_TRUE(test::WaitUntil([&] { return hub->PendingQueries() == 0; }));
    // Nothing answers a second request: asking again would end in silence.
    EXPECT_EQ(m_info.CheckAgentState(), 3);
    EXPECT_EQ(m_info.AgentVersion(), "1.0.0.1");
    // Responds() counts one response: the early answer, with no second request sent.
    EXPECT_EQ(m_info.Responds(), 1);
}

TEST_F(EarlyQuery, AStaleResultIsAskedAgain) {
    // Fresh for no time at all once sent.
    const auto hub = Hub(3000ms, 0ms);
    Prepare(hub);
    ASSERT_TRUE(m_info.StartEarlyVersionQuery());
    Answer("1.0.0.1");
    ASSERT_TRUE(test::WaitUntil([&] { return hub->PendingQueries() == 0; }));
    // Run on another thread because CheckAgentState blocks until its request is answered below
    // with 2.0.0.2.
    auto state = std::async(std::launch::async, [&] { return m_info.CheckAgentState(); });
    Answer("2.0.0.2");
    EXPECT_EQ(state.get(), 3);
    EXPECT_EQ(m_info.AgentVersion(), "2.0.0.2");
}

TEST_F(EarlyQuery, AnEarlyQueryStillWaitingIsWaitedForNotRepeated) {
    // The long answer time keeps the early query pending while CheckAgentState runs.
    const auto hub = Hub(600000ms);
    Prepare(hub);
    ASSERT_TRUE(m_info.StartEarlyVersionQuery());
    const auto early = m_agent.Receive();
    ASSERT_TRUE(early.has_value());
    auto state = std::async(std::launch::async, [&] { return m_info.CheckAgentState(); });
    // The job now waits for the early query's answer: the one that comes
    // is for the early request.
    m_agent.SendTo(FakeAgent::AnswerTo(early->bytes, "1.1.1.1"), early->from);
    ASSERT_EQ(state.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(state.get(), 3);
    EXPECT_EQ(m_info.AgentVersion(), "1.1.1.1");
}

TEST_F(EarlyQuery, OnlyADottedAddressIsAskedEarly) {
    Prepare(Hub());
    // A host name replaces the dotted address, and no early query is started.
    m_info.SetComputerName("some-pc.example");
    EXPECT_FALSE(m_info.StartEarlyVersionQuery());
}

} // namespace
} // namespace horalis
