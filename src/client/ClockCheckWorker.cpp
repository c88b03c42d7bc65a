/*
 * Runs clock checks on a thread of its own. Request sets a flag under the mutex and wakes the
 * thread, which clears the flag and runs one check. Any number of requests made during a check
 * bring one more check after it. Stop sets the stopping flag and joins the thread.
 */
#include "client/ClockCheckWorker.h"

namespace horalis {

// m_thread is declared last, so the thread starts only after the check, log, mutex and flags
// exist.
ClockCheckWorker::ClockCheckWorker(platform::ISystemClock& clock, ClockCheck::Settings settings,
                                   Log log)
    : m_check(clock, std::move(settings)), m_log(std::move(log)), m_thread([this] { Run(); }) {}

ClockCheckWorker::~ClockCheckWorker() {
    Stop();
}

void ClockCheckWorker::Request() {
    {
        std::lock_guard lock(m_mutex);
        m_requested = true;
    }
    m_wake.notify_one();
}

void ClockCheckWorker::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void ClockCheckWorker::Run() {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_requested || m_stopping; });
            if (m_stopping)
                return;
            m_requested = false;
        }
        if (!m_check.Run(m_log, m_clockBeingSet))
            m_log("No time server answered; the clock is left as it is");
    }
}

} // namespace horalis
