#pragma once

#include "console/network/JobTypes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace horalis {

// Where the job list leaves its notifications for its owner, who takes them
// on its own thread: job threads post, the owner drains. An owner with an
// event loop sets a wake-up that posts to it; one without waits here.
// Thread-safe.
class TJobNotificationQueue {
public:
    // Ignored once closed.
    void Post(JobNotification notification);
    // Everything queued so far, oldest first.
    std::vector<JobNotification> TakeAll();
    // True as soon as something is queued; false when `limit` passed first
    // or the queue was closed.
    bool WaitForNext(std::chrono::milliseconds limit);

    // Called after each post, on the posting thread (a job thread or the
    // owner's); it must be quick and must not block on the owner's thread.
    void SetWakeUp(std::function<void()> wakeUp);

    // Nothing is queued after this, and once it returns the wake-up is
    // never called again.
    void Close();
    bool Closed() const;

private:
    mutable std::mutex m_mutex; // guards the items and the closed flag
    std::condition_variable m_posted;
    std::deque<JobNotification> m_items;
    bool m_closed = false;

    std::mutex m_wakeUpMutex; // held while the wake-up runs, so Close waits for it
    std::function<void()> m_wakeUp;
};

} // namespace horalis
