#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

namespace horalis {

// A repeating timer on the agent's event loop: enabled or not, with an
// interval; OnTimer runs on the loop, one tick at a time. Changing the
// interval of an enabled timer starts its count afresh. Loop thread only.
class LoopTimer {
public:
    explicit LoopTimer(asio::any_io_executor executor, std::chrono::milliseconds interval = {});

    void SetInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds Interval() const { return m_interval; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return m_enabled; }

    std::function<void()> OnTimer;

private:
    void Arm();

    asio::steady_timer m_timer;
    std::chrono::milliseconds m_interval;
    bool m_enabled = false;
    // Tells a wait that was cancelled (or re-armed) from the current one.
    std::uint64_t m_generation = 0;
};

} // namespace horalis
