#pragma once

#include "platform/ServiceHost.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace horalis::platform {

// A service under systemd (Type=notify) or any other supervisor:
// - SIGTERM and SIGINT arrive through a signalfd (they stay blocked in every
//   thread, so no library's own handler can swallow them) and ask for a stop;
//   SIGHUP asks for the settings to be read again;
// - READY=1, STATUS=, RELOADING=1 and STOPPING=1 go to $NOTIFY_SOCKET when
//   it is set;
// - the control socket <runtime folder>/<service>.ctl answers one request
//   line per connection: "STATUS" (anyone: "RUNNING" or "STARTING"),
//   "STOP" and "CONTROL <code>" (the sender is identified by SO_PEERCRED:
//   only root and the service's own user may stop it; the control handler
//   decides on codes). Answers: "OK", "DENIED", "UNKNOWN".
//   Connections are served side by side on the host's thread: each gets a
//   short time (DefaultConnectionLimit) to send its line, each user at most ConnectionsPerUser
//   at once, so an idle or slow peer delays nobody else.
class LinuxServiceHost final : public IServiceHost {
public:
    // `connectionLimit`: how long a peer has to send its line.
    explicit LinuxServiceHost(std::chrono::milliseconds connectionLimit = DefaultConnectionLimit);
    ~LinuxServiceHost() override;

    bool Start(const std::string& serviceName, Handlers handlers, std::string* error) override;
    bool AlreadyRunning() const override { return m_alreadyRunning; }
    void NotifyReady(const std::string& status) override;
    void NotifyStopping() override;
    void NotifyReloading() override;
    void Stop() override;

    // Sends `message` to $NOTIFY_SOCKET; false when unset or not delivered.
    static bool Notify(const std::string& message);
    // Stop signals held for the host, SIGPIPE ignored, all the descriptors
    // the system allows (see PrepareServiceProcess).
    static void PrepareProcess();

    static constexpr std::chrono::milliseconds DefaultConnectionLimit{500};
    static constexpr std::size_t ConnectionsPerUser = 4;
    static constexpr std::size_t MaxConnections = 64;

private:
    struct Connection {
        int fd = -1;
        ControlSender sender;
        std::string request;
        std::chrono::steady_clock::time_point deadline;
    };

    void Run();
    void TakeSignals();
    void AcceptConnections();
    // Reads what the peer sent; false once the connection is done with.
    bool ReadRequest(Connection& connection);
    void Answer(const Connection& connection, const std::string& request);
    void CloseConnections();
    void RequestStop();

    const std::chrono::milliseconds m_connectionLimit;
    Handlers m_handlers;
    std::string m_socketPath;
    int m_signalFd = -1;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    std::vector<Connection> m_connections; // the host's thread only
    std::thread m_thread;
    bool m_alreadyRunning = false;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stopRequested{false};
    std::once_flag m_stopOnce;
};

} // namespace horalis::platform
