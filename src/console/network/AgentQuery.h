#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace horalis {

class TAgentQueryHub;

// One version query to an agent: one datagram out and at most one answer
// back, matched by the hub. Whoever holds it waits for its outcome; it
// outlives the hub's interest in it, so a result can be picked up later.
// Thread-safe.
class TAgentQuery {
public:
    enum class State {
        Pending,   // not sent yet, or waiting for the answer
        Answered,  // Version() holds the agent's version
        Silent,    // no valid answer within the answer time
        Failed,    // could not be sent; Error() says why
        Cancelled, // given up by its holder
    };
    using Clock = std::chrono::steady_clock;

    TAgentQuery(std::string address, std::uint16_t port, std::string challenge,
                std::string sessionText, std::chrono::milliseconds answerTimeout);
    TAgentQuery(const TAgentQuery&) = delete;
    TAgentQuery& operator=(const TAgentQuery&) = delete;

    const std::string& Address() const { return m_address; } // dotted IPv4
    std::uint16_t Port() const { return m_port; }
    const std::string& Challenge() const { return m_challenge; }
    const std::string& SessionText() const { return m_sessionText; }

    // Blocks until the query is answered, failed or cancelled, or until the
    // answer time has passed since the datagram left.
    State Wait();
    State CurrentState() const;
    std::string Version() const;
    std::string Error() const;

    // True while its result may stand in for a new query: it has not been
    // sent yet, or it was sent less than `freshness` ago.
    bool IsFresh(std::chrono::milliseconds freshness) const;

    // Ends a wait at once (from any thread); no effect once it has ended.
    void Cancel();

private:
    friend class TAgentQueryHub;

    void MarkSent(Clock::time_point when);
    bool IsSent() const;
    // When the answer time ends; only meaningful once sent.
    Clock::time_point Deadline() const;
    // The first outcome wins; false when the query had ended already.
    bool Complete(State state, std::string text);
    bool CompleteLocked(State state, std::string text);

    const std::string m_address;
    const std::uint16_t m_port;
    const std::string m_challenge;
    const std::string m_sessionText;
    const std::chrono::milliseconds m_answerTimeout;

    mutable std::mutex m_mutex; // guards what follows
    std::condition_variable m_changed;
    State m_state = State::Pending;
    bool m_sent = false;
    Clock::time_point m_sentAt;
    std::string m_version;
    std::string m_error;
};

} // namespace horalis
