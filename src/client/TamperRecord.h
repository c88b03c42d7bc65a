#pragma once

#include <chrono>
#include <deque>

namespace horalis {

// When the Protector was found ended or frozen while it should have been
// protecting: how often that happened lately decides whether the agent
// enforces the template itself. Keeps the events of the longest window asked.
class TamperRecord {
public:
    using Clock = std::chrono::steady_clock;

    void Add(Clock::time_point when);
    // Events within `window` before `now`.
    int CountWithin(std::chrono::seconds window, Clock::time_point now) const;
    // The time of the newest event; nothing recorded: the epoch.
    Clock::time_point Last() const {
        return m_events.empty() ? Clock::time_point{} : m_events.back();
    }

private:
    static constexpr std::chrono::minutes Kept{10};
    std::deque<Clock::time_point> m_events;
};

} // namespace horalis
