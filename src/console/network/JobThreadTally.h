#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace horalis {

// How many job threads of one job list are still alive, including those a
// stop left to end by themselves; shared by the list and its threads so it
// outlives both. A thread counts itself out once it no longer touches
// anything but its own object. Thread-safe.
class TJobThreadTally {
public:
    void Started();
    void Ended();
    std::size_t Alive() const;
    // True when none is alive (at once or within `limit`).
    bool WaitForNone(std::chrono::milliseconds limit);
    // The most alive at once so far.
    std::size_t Peak() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::size_t m_alive = 0;
    std::size_t m_peak = 0;
};

} // namespace horalis
