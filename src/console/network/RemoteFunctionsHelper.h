#pragma once

#include "console/network/JobList.h"
#include "console/network/JobTypes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace horalis {

class TJobNotificationQueue;

// Owns the job list and relays its notifications to listeners on the
// owner's thread. Job threads only queue notifications; the owner drains
// them on its own thread (a GUI from its event loop, woken through
// SetWakeUp; other owners after WaitForNotification), and DrainNotifications
// calls the listeners there, in the order they registered.
//
// The rule for the owner (the console manager): stop the jobs before
// freeing anything a job's target reaches (the computers and what they use):
// call StopAllJobs, and when it returns false call WaitForThreads until it
// returns true; or free the helper first, which stops the jobs itself.
// A job thread that outlives the stop holds its target and its thread
// object, nothing else of the helper's; it posts nothing and starts nothing.
// Everything but WaitForThreads and the wake-up belongs to the owner's
// thread.
class TRemoteFunctionsHelper {
public:
    // Receives the relaying helper and what happened.
    using Handler = std::function<void(TRemoteFunctionsHelper& sender, JobNotification what)>;

    // The job limits from the tuning file in `programFolder`; threads are not
    // kept.
    explicit TRemoteFunctionsHelper(const std::string& programFolder);
    explicit TRemoteFunctionsHelper(TJobList::Options options);
    // Forgets the listeners, closes the job list (no notification and no
    // new start from here on), stops every job and gives the threads up to
    // StopLimit to end.
    ~TRemoteFunctionsHelper();
    TRemoteFunctionsHelper(const TRemoteFunctionsHelper&) = delete;
    TRemoteFunctionsHelper& operator=(const TRemoteFunctionsHelper&) = delete;

    static constexpr std::chrono::milliseconds StopLimit = TJobList::DefaultStopLimit;

    void AddListener(const void* object, Handler handler);
    // Removes the first listener registered by `object`; safe from a handler.
    void RemoveListener(const void* object);

    TJobList& JobList() { return *m_jobList; }
    // The version class of this PC, read once.
    int WindowsVersionClass() const { return m_windowsVersionClass; }

    // While paused, drained notifications reach no listener.
    void SetNotificationsPaused(bool paused) { m_notificationsPaused = paused; }
    bool NotificationsPaused() const { return m_notificationsPaused; }

    // Takes every queued notification and relays each to the listeners;
    // how many were taken.
    std::size_t DrainNotifications();
    // True as soon as a notification is waiting to be drained.
    bool WaitForNotification(std::chrono::milliseconds limit);
    // Called from any thread whenever a notification is queued; it must be
    // quick, must not call back into this helper and must not wait for the
    // owner's thread. Never called once the helper is being destroyed.
    void SetWakeUp(std::function<void()> wakeUp);

    // See TJobList::StopAllJobs and WaitForThreads.
    bool StopAllJobs(std::chrono::milliseconds limit = StopLimit);
    bool WaitForThreads(std::chrono::milliseconds limit);

private:
    struct Listener {
        std::uint64_t id;
        const void* object;
        Handler handler;
    };

    const std::shared_ptr<TJobNotificationQueue> m_notifications;
    std::shared_ptr<TJobList> m_jobList;
    const int m_windowsVersionClass;
    bool m_notificationsPaused = false;
    std::vector<Listener> m_listeners;
    std::uint64_t m_nextListenerId = 1;
};

} // namespace horalis
