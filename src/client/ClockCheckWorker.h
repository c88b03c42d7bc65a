#pragma once

#include "clockcheck/ClockCheck.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace horalis {

// Runs the clock check for a Protector whose account may not set the clock:
// the agent (root) may. On a thread of its own, because asking the time
// servers takes up to a quarter second each and the agent's loop must stay
// responsive. Requests that come while a check runs are folded into it.
class ClockCheckWorker {
public:
    using Log = std::function<void(const std::string&)>;

    ClockCheckWorker(platform::ISystemClock& clock, ClockCheck::Settings settings, Log log);
    ~ClockCheckWorker();
    ClockCheckWorker(const ClockCheckWorker&) = delete;
    ClockCheckWorker& operator=(const ClockCheckWorker&) = delete;

    // Asks for a check; returns at once. Any thread.
    void Request();
    // Ends the thread after a check in progress.
    void Stop();

private:
    void Run();

    ClockCheck m_check; // the worker thread's only
    Log m_log;
    std::atomic<bool> m_clockBeingSet{false};
    std::mutex m_mutex; // guards the two flags below
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace horalis
