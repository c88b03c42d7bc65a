/*
 * Holds one query's outcome behind a mutex and a condition variable: the hub marks it sent and
 * completes it from its thread, while holders wait, poll or cancel from other threads. Only the
 * first completion takes effect, and each completion wakes the waiters.
 */
#include "console/network/AgentQuery.h"

namespace horalis {
namespace {

// The hub sends within moments of a query's start; this only ends a wait
// for a hub that was stopped under it.
constexpr std::chrono::seconds SendLimit{30};

} // namespace

TAgentQuery::TAgentQuery(std::string address, std::uint16_t port, std::string challenge,
                         std::string sessionText, std::chrono::milliseconds answerTimeout)
    : m_address(std::move(address)), m_port(port), m_challenge(std::move(challenge)),
      m_sessionText(std::move(sessionText)), m_answerTimeout(answerTimeout) {}

TAgentQuery::State TAgentQuery::Wait() {
    std::unique_lock lock(m_mutex);
    // Fixed once per call: a query still unsent 30 seconds after Wait began is failed.
    const auto sendLimit = Clock::now() + SendLimit;
    while (m_state == State::Pending) {
        if (!m_sent) {
            // Only a timeout with m_sent still false fails the query; any other wake-up loops back
            // to recheck the state and m_sent.
            if (m_changed.wait_until(lock, sendLimit) == std::cv_status::timeout && !m_sent &&
                CompleteLocked(State::Failed, "Error sending data: the datagram was never sent"))
                m_changed.notify_all();
            continue;
        }
        // Measured from when the datagram left, not from when Wait began.
        const auto deadline = m_sentAt + m_answerTimeout;
        if (Clock::now() >= deadline) {
            if (CompleteLocked(State::Silent, ""))
                m_changed.notify_all();
            break;
        }
        m_changed.wait_until(lock, deadline);
    }
    return m_state;
}

TAgentQuery::State TAgentQuery::CurrentState() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::string TAgentQuery::Version() const {
    std::lock_guard lock(m_mutex);
    return m_version;
}

std::string TAgentQuery::Error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool TAgentQuery::IsFresh(std::chrono::milliseconds freshness) const {
    std::lock_guard lock(m_mutex);
    if (m_state == State::Cancelled || m_state == State::Failed)
        return false;
    // Example: with a freshness of 5000 ms, an Answered or Silent query sent 3 s ago is fresh and
    // one sent 6 s ago is not.
    return !m_sent || Clock::now() - m_sentAt < freshness;
}

void TAgentQuery::Cancel() {
    Complete(State::Cancelled, "");
}

void TAgentQuery::MarkSent(Clock::time_point when) {
    {
        std::lock_guard lock(m_mutex);
        m_sent = true;
        m_sentAt = when;
    }
    // Wakes a Wait blocked on the send limit so it switches to the answer deadline.
    m_changed.notify_all();
}

bool TAgentQuery::IsSent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

TAgentQuery::Clock::time_point TAgentQuery::Deadline() const {
    std::lock_guard lock(m_mutex);
    return m_sentAt + m_answerTimeout;
}

bool TAgentQuery::Complete(State state, std::string text) {
    bool done;
    {
        std::lock_guard lock(m_mutex);
        done = CompleteLocked(state, std::move(text));
    }
    if (done)
        m_changed.notify_all();
    return done;
}

bool TAgentQuery::CompleteLocked(State state, std::string text) {
    if (m_state != State::Pending)
        return false;
    m_state = state;
    // The text is the version only for Answered; for every other state it becomes the error.
    if (state == State::Answered)
        m_version = std::move(text);
    else
        m_error = std::move(text);
    return true;
}

} // namespace horalis
