#pragma once

#include "FakeAgent.h"

#include <atomic>
#include <string>
#include <thread>

namespace horalis::test {

// A fake agent on its own thread that answers every version query as a
// real agent would (or, when `answers` is false, stays silent) and counts
// what it receives.
class AnsweringAgent {
public:
    explicit AnsweringAgent(std::string version, bool answers = true);
    ~AnsweringAgent();
    AnsweringAgent(const AnsweringAgent&) = delete;
    AnsweringAgent& operator=(const AnsweringAgent&) = delete;

    std::uint16_t Port() const { return m_agent.Port(); }
    int VersionQueries() const { return m_versionQueries; }
    int Refreshes() const { return m_refreshes; }

private:
    FakeAgent m_agent;
    const std::string m_version;
    const bool m_answers;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_versionQueries{0};
    std::atomic<int> m_refreshes{0};
    std::thread m_thread;
};

} // namespace horalis::test
