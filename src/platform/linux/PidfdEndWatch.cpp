/*
 * Reports the end of one process to a callback. Start opens a pidfd for the process and an eventfd
 * for stopping, and hands both to a watch whose thread polls them. A process that has already gone
 * gets an EndedWatch instead, which calls back on the caller's thread before Start returns.
 */
#include "platform/linux/PidfdEndWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace horalis::platform {
namespace {

// glibc 2.36 has no wrapper for it.
int OpenPidFd(long pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

// A watch of a process that has already gone: reports it once and is done.
class EndedWatch final : public IProcessEndWatch {
public:
    explicit EndedWatch(const std::function<void()>& onEnd) {
        if (onEnd)
            onEnd();
    }
};

} // namespace

std::unique_ptr<IProcessEndWatch> PidfdEndWatch::Start(long pid, std::function<void()> onEnd,
                                                       std::string* error) {
    if (pid <= 0) {
        if (error)
            *error = "no process";
        return nullptr;
    }
    const int pidFd = OpenPidFd(pid);
    if (pidFd < 0) {
        // ESRCH means there is no such process, so it has ended; any other error leaves the caller
        // without a watch.
        if (errno == ESRCH)
            return std::make_unique<EndedWatch>(onEnd);
        if (error)
            *error = std::string("pidfd_open: ") + std::strerror(errno);
        return nullptr;
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        if (error)
            *error = std::string("eventfd: ") + std::strerror(errno);
        ::close(pidFd);
        return nullptr;
    }
    return std::make_unique<PidfdEndWatch>(pidFd, stopFd, std::move(onEnd));
}

PidfdEndWatch::PidfdEndWatch(int pidFd, int stopFd, std::function<void()> onEnd)
    : m_pidFd(pidFd), m_stopFd(stopFd), m_onEnd(std::move(onEnd)) {
    // Started in the body, after both descriptors and the callback are stored, because Watch reads
    // them at once.
    m_thread = std::thread([this] { Watch(); });
}

PidfdEndWatch::~PidfdEndWatch() {
    const std::uint64_t one = 1;
    // Makes the eventfd readable, which wakes the poll in Watch and ends the thread; the
    // descriptors are closed only after the join, so the thread never polls closed ones.
    [[maybe_unused]] const auto written = ::write(m_stopFd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_pidFd);
    ::close(m_stopFd);
}

void PidfdEndWatch::Watch() {
    pollfd fds[2] = {{m_pidFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The stop descriptor is checked first, so when the process ends just as the watch is
        // destroyed, the callback is skipped.
        if (ready < 0 || fds[1].revents != 0)
            return;
        if (fds[0].revents != 0) {
            if (m_onEnd)
                m_onEnd();
            return;
        }
    }
}

} // namespace horalis::platform
