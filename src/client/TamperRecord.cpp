/*
 * Keeps event times in arrival order. Each Add drops the events more than ten minutes older than
 * the new one, so counts only ever cover that span.
 */
#include "client/TamperRecord.h"

#include <algorithm>

namespace horalis {

void TamperRecord::Add(Clock::time_point when) {
    m_events.push_back(when);
    while (!m_events.empty() && when - m_events.front() > Kept)
        m_events.pop_front();
}

int TamperRecord::CountWithin(std::chrono::seconds window, Clock::time_point now) const {
    return static_cast<int>(
        std::count_if(m_events.begin(), m_events.end(),
                      [&](Clock::time_point at) { return now - at <= window; }));
}

} // namespace horalis
