#pragma once

#include "platform/ServiceHost.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace horalis::platform {

// The running service, under the service control manager or from a console:
// - under the manager, a thread of the host runs its dispatcher: stop and
//   shutdown ask for a stop, parameter change for reading the settings
//   again, the custom codes 128-255 go to the control handler with an
//   unknown sender (the manager does not say who sent them); the manager
//   learns start pending, running, stop pending and stopped;
// - from a console, Ctrl+C, Ctrl+Break and closing the console ask for a stop;
// - the control pipe \\.\pipe\<service>.control (local clients only: the
//   system, administrators and interactive users) answers one request line per
//   connection, as the Linux control socket does: "STATUS", "STOP" (the
//   system, administrators and the service's own account) and
//   "CONTROL <code>". The sender is known here: its process id, and uid 0
//   when it is the system account or an administrator, else uid -1.
//   Each client has DefaultConnectionLimit to send its line; at most
//   MaxConnections are served at once, on the host's thread.
class WindowsServiceHost final : public IServiceHost {
public:
    explicit WindowsServiceHost(std::chrono::milliseconds connectionLimit = DefaultConnectionLimit);
    ~WindowsServiceHost() override;

    bool Start(const std::string& serviceName, Handlers handlers, std::string* error) override;
    bool AlreadyRunning() const override { return m_alreadyRunning; }
    void NotifyReady(const std::string& status) override;
    void NotifyStopping() override;
    void NotifyReloading() override;
    void Stop() override;

    static void PrepareProcess();

    static constexpr std::chrono::milliseconds DefaultConnectionLimit{500};
    // The answer waits this long for the client to take it.
    static constexpr std::chrono::milliseconds AnswerLimit{2000};
    // Wait handles are counted (64 at most), the host's own events among them.
    static constexpr std::size_t MaxConnections = 48;

private:
    struct Connection;

    // The service control manager's side.
    static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
    static DWORD WINAPI ControlHandler(DWORD control, DWORD type, void* data, void* context);
    static BOOL WINAPI ConsoleHandler(DWORD type);
    void RunDispatcher();
    void SetStatus(DWORD state, DWORD accepted);

    // The host's thread: stop and reload requests, the control pipe.
    void Run();
    HANDLE NewPipeInstance(bool first, DWORD* error);
    void Listen();
    void Accept();
    // False once the connection is done with.
    bool Serve(Connection& connection);
    bool StartRead(Connection& connection);
    void Answer(Connection& connection, const std::string& request);
    void Close(Connection& connection);
    void RequestStop();

    const std::chrono::milliseconds m_connectionLimit;
    Handlers m_handlers;
    std::wstring m_serviceName;
    std::wstring m_pipeName;
    bool m_alreadyRunning = false;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stopRequested{false};
    std::once_flag m_stopOnce;
    // The manager's thread and the host's may both have a code to hand on.
    std::mutex m_controlMutex;

    HANDLE m_quitEvent = nullptr;   // the host is stopping
    HANDLE m_stopEvent = nullptr;   // a stop was asked for
    HANDLE m_reloadEvent = nullptr; // the settings are to be read again
    HANDLE m_stoppedEvent = nullptr;
    std::thread m_thread;

    // The pipe instance waiting for a client (the host's thread only).
    HANDLE m_listening = INVALID_HANDLE_VALUE;
    OVERLAPPED m_listenOverlapped{};
    bool m_listenConnected = false;
    std::vector<std::unique_ptr<Connection>> m_connections;

    // Under the service manager (guarded by m_mutex until the dispatcher runs).
    std::mutex m_mutex;
    std::condition_variable m_changed;
    enum class Mode { Unknown, Service, Console } m_mode = Mode::Unknown;
    SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
    DWORD m_checkPoint = 0;
    bool m_dispatcherDone = false;
    std::thread m_dispatcher;
    bool m_consoleHandler = false;
};

} // namespace horalis::platform
