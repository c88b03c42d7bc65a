/*
 * Holds notifications under one mutex and signals both the threads waiting on the condition
 * variable and an optional wake-up callback.
 */
#include "console/network/JobNotificationQueue.h"

namespace horalis {

void TJobNotificationQueue::Post(JobNotification notification) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_items.push_back(notification);
    }
    // Notified after the lock is left, so a woken waiter can take the lock right away.
    m_posted.notify_all();
    // The wake-up runs under its own mutex, so Close blocks until a call in progress returns.
    std::lock_guard lock(m_wakeUpMutex);
    if (m_wakeUp)
        m_wakeUp();
}

std::vector<JobNotification> TJobNotificationQueue::TakeAll() {
    std::lock_guard lock(m_mutex);
    std::vector<JobNotification> items(m_items.begin(), m_items.end());
    m_items.clear();
    return items;
}

bool TJobNotificationQueue::WaitForNext(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // wait_for also stops on close, so the extra check turns a close with nothing queued into
    // false.
    return m_posted.wait_for(lock, limit, [this] { return !m_items.empty() || m_closed; }) &&
           !m_items.empty();
}

void TJobNotificationQueue::SetWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(m_wakeUpMutex);
    m_wakeUp = std::move(wakeUp);
}

void TJobNotificationQueue::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Items not yet taken are dropped.
        m_items.clear();
    }
    m_posted.notify_all();
    std::lock_guard lock(m_wakeUpMutex);
    m_wakeUp = nullptr;
}

bool TJobNotificationQueue::Closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

} // namespace horalis
