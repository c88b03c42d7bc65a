/*
 * Re-arms one asio steady_timer after each tick. Every arm or disable raises a generation number,
 * so a wait that was cancelled or replaced does nothing when it completes.
 */
#include "client/LoopTimer.h"

#include <algorithm>

namespace horalis {

LoopTimer::LoopTimer(asio::any_io_executor executor, std::chrono::milliseconds interval)
    : m_timer(std::move(executor)), m_interval(interval) {}

void LoopTimer::SetInterval(std::chrono::milliseconds interval) {
    m_interval = interval;
    if (m_enabled)
        Arm();
}

void LoopTimer::SetEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled) {
        Arm();
    } else {
        ++m_generation;
        m_timer.cancel();
    }
}

void LoopTimer::Arm() {
    const std::uint64_t generation = ++m_generation;
    // An interval of zero or less is raised to 1 ms, so the timer never fires without waiting.
    m_timer.expires_after(std::max(m_interval, std::chrono::milliseconds(1)));
    m_timer.async_wait([this, generation](const std::error_code& error) {
        if (error || generation != m_generation || !m_enabled)
            return;
        Arm(); // before the handler, which may disable or re-arm the timer
        if (OnTimer)
            OnTimer();
    });
}

} // namespace horalis
