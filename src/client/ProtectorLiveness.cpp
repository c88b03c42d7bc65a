#include "client/ProtectorLiveness.h"

#include <asio/post.hpp>

namespace horalis {

ProtectorLiveness::ProtectorLiveness(asio::any_io_executor loop, OnFailure onFailure)
    : m_loop(loop), m_onFailure(std::move(onFailure)), m_deadline(loop) {}

ProtectorLiveness::~ProtectorLiveness() {
    *m_alive = false;
    // Joins the watch's thread, which only posts.
    m_endWatch.reset();
}

bool ProtectorLiveness::Watch(long pid, std::chrono::milliseconds firstSign,
                              std::chrono::milliseconds between) {
    Forget();
    m_pid = pid;
    m_between = between;
    m_lastSign = std::chrono::steady_clock::now();
    const std::uint64_t generation = m_generation;
    std::weak_ptr<bool> alive = m_alive;
    std::string error;
    // The watch's thread hands the end to the loop; a report that comes
    // after this object or this watch is gone is dropped there.
    m_endWatch = platform::Processes().WatchProcessEnd(
        pid,
        [this, alive, generation] {
            asio::post(m_loop, [this, alive, generation] {
                if (alive.expired() || generation != m_generation)
                    return;
                Fail(Failure::Ended);
            });
        },
        &error);
    ArmDeadline(firstSign);
    return m_endWatch != nullptr;
}

void ProtectorLiveness::SignOfLife(long pid) {
    if (pid <= 0 || pid != m_pid)
        return;
    m_lastSign = std::chrono::steady_clock::now();
    ArmDeadline(m_between);
}

void ProtectorLiveness::Forget() {
    ++m_generation;
    m_pid = 0;
    m_deadline.cancel();
    m_endWatch.reset();
}

void ProtectorLiveness::ArmDeadline(std::chrono::milliseconds limit) {
    const std::uint64_t generation = m_generation;
    m_deadline.expires_after(limit);
    m_deadline.async_wait([this, generation](const std::error_code& error) {
        if (error || generation != m_generation)
            return;
        Fail(Failure::Silent);
    });
}

void ProtectorLiveness::Fail(Failure failure) {
    const long pid = m_pid;
    const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_lastSign);
    // One report per Protector: whatever else comes for it is dropped.
    Forget();
    if (m_onFailure)
        m_onFailure(pid, failure, silence);
}

} // namespace horalis
