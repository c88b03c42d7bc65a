#pragma once

#include "platform/Processes.h"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace horalis {

// Notices at once when the Protector stops protecting: its end is watched
// through the system (not looked for every few seconds), and it must give a
// sign of life at every pass, so a Protector that its user stopped (SIGSTOP)
// or that hangs counts as failed too. Reports come on the loop. Loop thread
// only, except that SignOfLife may be posted from anywhere to the loop.
class ProtectorLiveness {
public:
    enum class Failure {
        Ended,  // the process is gone
        Silent, // it runs but gave no sign of life in time
    };
    // `silence`: how long it has been since the last sign (or the launch).
    using OnFailure =
        std::function<void(long pid, Failure failure, std::chrono::milliseconds silence)>;

    ProtectorLiveness(asio::any_io_executor loop, OnFailure onFailure);
    ~ProtectorLiveness();
    ProtectorLiveness(const ProtectorLiveness&) = delete;
    ProtectorLiveness& operator=(const ProtectorLiveness&) = delete;

    // Watches the Protector `pid` just launched: it must give its first sign
    // within `firstSign` and each later one within `between` of the last.
    // False when its end cannot be watched (the watchdog's look then finds it).
    bool Watch(long pid, std::chrono::milliseconds firstSign, std::chrono::milliseconds between);
    // The Protector `pid` gave a sign of life; another process's is ignored.
    void SignOfLife(long pid);
    // Stops watching (before the Protector is stopped on purpose).
    void Forget();
    long Pid() const { return m_pid; }

private:
    void ArmDeadline(std::chrono::milliseconds limit);
    void Fail(Failure failure);

    asio::any_io_executor m_loop;
    OnFailure m_onFailure;
    std::unique_ptr<platform::IProcessEndWatch> m_endWatch;
    asio::steady_timer m_deadline;
    long m_pid = 0;
    std::chrono::milliseconds m_between{0};
    std::chrono::steady_clock::time_point m_lastSign{};
    // Raised at every Watch and Forget: reports of an older watch are dropped.
    std::uint64_t m_generation = 0;
    // Lives as long as this object; the end watch's thread posts through it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace horalis
