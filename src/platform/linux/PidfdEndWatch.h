#pragma once

#include "platform/Processes.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace horalis::platform {

// Watches a process through a pidfd, which turns readable the moment the
// process ends (a stopped process stays unreadable); an eventfd ends the
// watch. One thread per watch, asleep in poll.
class PidfdEndWatch final : public IProcessEndWatch {
public:
    // Null (with the reason) when the process cannot be opened; a process
    // that has gone already is reported at once.
    static std::unique_ptr<IProcessEndWatch> Start(long pid, std::function<void()> onEnd,
                                                   std::string* error);

    PidfdEndWatch(int pidFd, int stopFd, std::function<void()> onEnd);
    ~PidfdEndWatch() override;
    PidfdEndWatch(const PidfdEndWatch&) = delete;
    PidfdEndWatch& operator=(const PidfdEndWatch&) = delete;

private:
    void Watch();

    int m_pidFd;
    int m_stopFd;
    std::function<void()> m_onEnd;
    std::thread m_thread;
};

} // namespace horalis::platform
