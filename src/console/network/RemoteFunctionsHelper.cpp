/*
 * Owns the job list and the notification queue its jobs post to, and turns queued notifications
 * into calls to registered listeners. DrainNotifications is the pump: it empties the queue, reaps
 * finished job threads and calls each listener for each notification. The destructor shuts the
 * list down in a fixed order.
 */
#include "console/network/RemoteFunctionsHelper.h"

#include "console/network/JobNotificationQueue.h"
#include "platform/SystemInfo.h"

#include <algorithm>

namespace horalis {

// The job limits come from the tuning file in the program folder.
TRemoteFunctionsHelper::TRemoteFunctionsHelper(const std::string& programFolder)
    : TRemoteFunctionsHelper(TJobList::Options{TJobLimits::ReadTuningFile(programFolder)}) {}

TRemoteFunctionsHelper::TRemoteFunctionsHelper(TJobList::Options options)
    : m_notifications(std::make_shared<TJobNotificationQueue>()),
      m_jobList(TJobList::Create(options, m_notifications)),
      m_windowsVersionClass(GetWindowsVersionClass()) {}

// Listeners go first, so nothing left in the queue can reach a handler. The queue is closed before
// the jobs are stopped, and stopping waits at most StopLimit.
TRemoteFunctionsHelper::~TRemoteFunctionsHelper() {
    m_listeners.clear();
    m_jobList->SetClosing();
    m_notifications->Close();
    m_jobList->StopAllJobs(StopLimit);
    m_jobList.reset();
}

void TRemoteFunctionsHelper::AddListener(const void* object, Handler handler) {
    m_listeners.push_back({m_nextListenerId++, object, std::move(handler)});
}

void TRemoteFunctionsHelper::RemoveListener(const void* object) {
    // Only the first listener registered for the object is removed.
    const auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                                 [object](const Listener& l) { return l.object == object; });
    if (it != m_listeners.end())
        m_listeners.erase(it);
}

std::size_t TRemoteFunctionsHelper::DrainNotifications() {
    const auto notifications = m_notifications->TakeAll();
    m_jobList->ReapFinishedThreads();
    for (const JobNotification what : notifications) {
        // While paused, notifications are dropped rather than kept, yet they still count in the
        // return value.
        if (m_notificationsPaused)
            continue;
        // A handler may add or remove listeners: each one registered when
        // the round began is called if it is still registered.
        std::vector<std::uint64_t> ids;
        for (const auto& listener : m_listeners)
            ids.push_back(listener.id);
        for (const auto id : ids) {
            const auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                                         [id](const Listener& l) { return l.id == id; });
            if (it == m_listeners.end())
                continue;
            const Handler handler = it->handler; // the listener may go while it runs
            handler(*this, what);
        }
    }
    return notifications.size();
}

bool TRemoteFunctionsHelper::WaitForNotification(std::chrono::milliseconds limit) {
    return m_notifications->WaitForNext(limit);
}

void TRemoteFunctionsHelper::SetWakeUp(std::function<void()> wakeUp) {
    m_notifications->SetWakeUp(std::move(wakeUp));
}

bool TRemoteFunctionsHelper::StopAllJobs(std::chrono::milliseconds limit) {
    return m_jobList->StopAllJobs(limit);
}

bool TRemoteFunctionsHelper::WaitForThreads(std::chrono::milliseconds limit) {
    return m_jobList->WaitForThreads(limit);
}

} // namespace horalis
