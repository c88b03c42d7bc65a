#pragma once

#include "platform/ServiceHost.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace horalis::platform {

// A service under systemd (Type=notify) or any other supervisor:
// - SIGTERM and SIGINT arrive through a signalfd (they stay blocked in every
//   thread, so no library's own handler can swallow them) and ask for a stop;
// - READY=1, STATUS= and STOPPING=1 go to $NOTIFY_SOCKET when it is set;
// - the control socket <runtime folder>/<service>.ctl answers one request
//   line per connection: "STATUS" (anyone: "RUNNING" or "STARTING"),
//   "STOP" and "CONTROL <code>" (the sender is identified by SO_PEERCRED:
//   only root and the service's own user may stop it; the control handler
//   decides on codes). Answers: "OK", "DENIED", "UNKNOWN".
class LinuxServiceHost final : public IServiceHost {
public:
    LinuxServiceHost();
    ~LinuxServiceHost() override;

    bool Start(const std::string& serviceName, Handlers handlers, std::string* error) override;
    bool AlreadyRunning() const override { return m_alreadyRunning; }
    void NotifyReady(const std::string& status) override;
    void NotifyStopping() override;
    void Stop() override;

    // Sends `message` to $NOTIFY_SOCKET; false when unset or not delivered.
    static bool Notify(const std::string& message);
    // Stop signals held for the host, SIGPIPE ignored, all the descriptors
    // the system allows (see PrepareServiceProcess).
    static void PrepareProcess();

private:
    void Run();
    void Answer(int client);
    void RequestStop();

    Handlers m_handlers;
    std::string m_socketPath;
    int m_signalFd = -1;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    std::thread m_thread;
    bool m_alreadyRunning = false;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stopRequested{false};
    std::once_flag m_stopOnce;
};

} // namespace horalis::platform
