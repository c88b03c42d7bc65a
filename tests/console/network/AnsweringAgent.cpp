/*
 * A fake agent served on a thread started in the constructor. Refresh requests are counted. Every
 * other datagram counts as a version query and, when answering is on, gets a true answer carrying
 * the configured version. The destructor sets the stop flag and joins the thread.
 */
#include "AnsweringAgent.h"

#include "net/AgentDatagram.h"

namespace horalis::test {
namespace dg = agent_datagram;

AnsweringAgent::AnsweringAgent(std::string version, bool answers)
    : m_version(std::move(version)), m_answers(answers) {
    m_thread = std::thread([this] {
        while (!m_stop) {
            // Short rounds, so the end of the test is seen soon.
            const auto datagram = m_agent.Receive(std::chrono::milliseconds(50));
            // A 50 ms round without a datagram just loops back to check the stop flag.
            if (!datagram)
                continue;
            const auto request = dg::ParseRequest(datagram->bytes);
            // Any datagram whose command is not the refresh command, even one that fails to parse,
            // counts as a version query.
            if (request.command == dg::RefreshCommand) {
                ++m_refreshes;
                continue;
            }
            ++m_versionQueries;
            if (m_answers)
                m_agent.SendTo(FakeAgent::AnswerTo(datagram->bytes, m_version), datagram->from);
        }
    });
}

AnsweringAgent::~AnsweringAgent() {
    // The thread sees the flag within one 50 ms receive round, so join waits at most about that
    // long.
    m_stop = true;
    m_thread.join();
}

} // namespace horalis::test
