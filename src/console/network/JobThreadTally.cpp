/*
 * Counts live job threads under one mutex; Started and Ended must pair, Ended wakes WaitForNone
 * callers, and Peak keeps the highest count seen.
 */
#include "console/network/JobThreadTally.h"

#include <algorithm>

namespace horalis {

void TJobThreadTally::Started() {
    std::lock_guard lock(m_mutex);
    ++m_alive;
    m_peak = std::max(m_peak, m_alive);
}

void TJobThreadTally::Ended() {
    {
        std::lock_guard lock(m_mutex);
        --m_alive;
    }
    // Notified after unlocking so a woken waiter need not block on the mutex.
    m_ended.notify_all();
}

std::size_t TJobThreadTally::Alive() const {
    std::lock_guard lock(m_mutex);
    return m_alive;
}

bool TJobThreadTally::WaitForNone(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_ended.wait_for(lock, limit, [this] { return m_alive == 0; });
}

std::size_t TJobThreadTally::Peak() const {
    std::lock_guard lock(m_mutex);
    return m_peak;
}

} // namespace horalis
