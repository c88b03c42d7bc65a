/*
 * Runs the process as a Windows service or as a console program and serves a local control pipe on
 * a thread of its own. Start registers the first host of the process globally, claims the pipe's
 * first instance, then either runs the service dispatcher or installs a console handler, and
 * finally starts Run. Stop requests from the manager, the console and the pipe all become a
 * signalled event that Run turns into a single call of onStop. The manager's callbacks reach the
 * host through the global instance or the context pointer. Stop must run before the host is
 * destroyed, and the destructor calls it.
 */
#include "platform/windows/WindowsServiceHost.h"

#include "platform/windows/AccessList.h"
#include "platform/windows/ControlPipe.h"
#include "platform/windows/WideText.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>

namespace horalis::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The service manager's callbacks carry no context (ServiceMain, the console
// handler): they reach the first host of the process through this.
std::mutex g_instanceMutex;
// Set by the first Start of the process and cleared only by that host's destructor, so a later
// host never replaces it.
WindowsServiceHost* g_instance = nullptr;

// Takes the lock so that a callback never reads the pointer while a destructor clears it.
WindowsServiceHost* Instance() {
    std::lock_guard lock(g_instanceMutex);
    return g_instance;
}

// The manager waits this long for a service's first word, and so do we.
constexpr auto DispatcherLimit = std::chrono::seconds(30);
// Milliseconds reported as the wait hint with each start-pending or stop-pending status.
constexpr DWORD PendingHint = 30000;
constexpr DWORD PipeBufferSize = 512;
// Both the read buffer size and the cap on a request line. One full 64-byte read with no newline
// leaves the request at 64 bytes, which fails the "< MaxRequest" test in Serve and ends the
// connection.
constexpr std::size_t MaxRequest = 64;

// Only the manager starts services. Asked from elsewhere, Wine's dispatcher
// may connect to the manager's pipe of another service and wait there.
bool StartedByServiceManager() {
    // Finds its own entry to learn its parent's id, then the parent's entry to learn its image
    // name, and compares the base name without regard to case. When the snapshot fails or the
    // parent is not listed, the name stays empty and the answer is false.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    std::wstring parentName;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // Copied first because the parent lookup needs two passes over the same snapshot.
    std::vector<PROCESSENTRY32W> entries;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        entries.push_back(entry);
    CloseHandle(snapshot);
    for (const auto& process : entries)
        if (process.th32ProcessID == self)
            parent = process.th32ParentProcessID;
    for (const auto& process : entries)
        if (parent != 0 && process.th32ProcessID == parent)
            parentName = process.szExeFile;
    // Only the base name counts, so a full path such as "C:\\Windows\\System32\\services.exe"
    // matches as well.
    const auto slash = parentName.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        parentName = parentName.substr(slash + 1);
    return CompareStringOrdinal(parentName.c_str(), -1, L"services.exe", -1, TRUE) == CSTR_EQUAL;
}

// Rounds up so that a deadline 0.3 ms away gives 1 rather than 0, which would make the wait return
// at once and spin. A deadline already past gives 0.
DWORD MillisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

} // namespace

// One accepted client. The buffer is the target of its overlapped read, request collects the bytes
// until a newline, and deadline is first the connection limit and after the answer AnswerLimit.
struct WindowsServiceHost::Connection {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    char buffer[MaxRequest]{};
    std::string request;
    Clock::time_point deadline;
    bool answered = false;
};

void WindowsServiceHost::PrepareProcess() {
    // A service has nobody to click away an error box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

WindowsServiceHost::WindowsServiceHost(std::chrono::milliseconds connectionLimit)
    : m_connectionLimit(connectionLimit) {
    m_quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Manual reset: the wait on many handles must not take a request away.
    m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_reloadEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_stoppedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Listen resets this event itself and also sets it by hand for a client that connected early,
    // so it must be manual-reset.
    m_listenOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Stop comes first so that the host's thread has been joined before the events it waits on are
// closed.
WindowsServiceHost::~WindowsServiceHost() {
    Stop();
    {
        std::lock_guard lock(g_instanceMutex);
        if (g_instance == this)
            g_instance = nullptr;
    }
    for (HANDLE event :
         {m_quitEvent, m_stopEvent, m_reloadEvent, m_stoppedEvent, m_listenOverlapped.hEvent})
        if (event != nullptr)
            CloseHandle(event);
}

bool WindowsServiceHost::Start(const std::string& serviceName, Handlers handlers,
                               std::string* error) {
    m_handlers = std::move(handlers);
    m_serviceName = Widen(serviceName);
    bool first = false;
    {
        std::lock_guard lock(g_instanceMutex);
        // Only the first host of the process runs the dispatcher or the console handler. A later
        // one gets the pipe logic alone.
        if (g_instance == nullptr || g_instance == this) {
            g_instance = this;
            first = true;
        }
    }
    bool ok = true;
    // Records only the latest reason. The host's thread is started even after a failure.
    auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = why;
        ok = false;
    };
    if (!IsValidServiceName(serviceName)) {
        fail("Invalid service name");
    } else {
        m_pipeName = ControlPipeName(serviceName);
        DWORD failure = 0;
        std::string answer;
        // Asked first: Wine lets a second "first" instance be made.
        if (AskControlPipe(serviceName, "STATUS", answer, std::chrono::milliseconds(1000)))
            failure = ERROR_ACCESS_DENIED;
        else
            m_listening = NewPipeInstance(true, &failure);
        if (m_listening == INVALID_HANDLE_VALUE) {
            // The first instance is someone else's: the service answers there.
            if (failure == ERROR_ACCESS_DENIED || failure == ERROR_PIPE_BUSY) {
                m_alreadyRunning = true;
                fail(serviceName + " is already running (" + Narrow(m_pipeName) + ")");
            } else {
                fail("Cannot open the control pipe " + Narrow(m_pipeName) + ": " +
                     Win32ErrorMessage(failure));
            }
        }
    }
    // When first is false, m_mode stays Unknown, so SetStatus never reports anything and no
    // console handler is installed.
    if (first && !StartedByServiceManager()) {
        m_mode = Mode::Console;
        m_consoleHandler = SetConsoleCtrlHandler(&ConsoleHandler, TRUE) != FALSE;
    } else if (first) {
        // The dispatcher connects to the manager and serves it until the
        // service reports stopped.
        m_dispatcher = std::thread([this] { RunDispatcher(); });
        std::unique_lock lock(m_mutex);
        // Ends once ServiceMain has set Service, the dispatcher has failed and set Console, or 30
        // s have passed. On a timeout the host falls back to console mode.
        m_changed.wait_for(lock, DispatcherLimit,
                           [this] { return m_mode != Mode::Unknown || m_dispatcherDone; });
        if (m_mode == Mode::Unknown)
            m_mode = Mode::Console;
        if (m_mode == Mode::Console)
            m_consoleHandler = SetConsoleCtrlHandler(&ConsoleHandler, TRUE) != FALSE;
    }
    // When the name was invalid or another copy owns the pipe, Run only watches the quit, stop and
    // reload events.
    m_thread = std::thread([this] { Run(); });
    return ok;
}

// Blocks until the service reports stopped. The table points into m_serviceName, which must not
// change while this runs.
void WindowsServiceHost::RunDispatcher() {
    SERVICE_TABLE_ENTRYW table[] = {{m_serviceName.data(), &ServiceMain}, {nullptr, nullptr}};
    const BOOL served = StartServiceCtrlDispatcherW(table);
    std::lock_guard lock(m_mutex);
    if (!served && m_mode == Mode::Unknown)
        m_mode = Mode::Console;
    m_dispatcherDone = true;
    m_changed.notify_all();
}

// The registered context is the host itself, so ControlHandler needs no global lookup.
void WINAPI WindowsServiceHost::ServiceMain(DWORD, LPWSTR*) {
    WindowsServiceHost* host = Instance();
    if (host == nullptr)
        return;
    const SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExW(host->m_serviceName.c_str(), &ControlHandler, host);
    {
        std::lock_guard lock(host->m_mutex);
        host->m_statusHandle = handle;
        host->m_mode = Mode::Service;
    }
    // SetStatus takes m_mutex itself, so the status is sent before the lock for the notify is
    // taken.
    host->SetStatus(SERVICE_START_PENDING, 0);
    std::lock_guard lock(host->m_mutex);
    host->m_changed.notify_all();
    // Returning is allowed: the service goes on until it reports stopped.
}

// Stop, shutdown and parameter change only set events, so their work happens on the host's thread.
// Interrogate succeeds with nothing to do. A code from 128 to 255 goes to onControl with an empty
// sender: a handler returning false yields ERROR_ACCESS_DENIED. Any other unlisted code gets
// ERROR_CALL_NOT_IMPLEMENTED.
DWORD WINAPI WindowsServiceHost::ControlHandler(DWORD control, DWORD, void*, void* context) {
    auto* host = static_cast<WindowsServiceHost*>(context);
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        SetEvent(host->m_stopEvent);
        return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
        SetEvent(host->m_reloadEvent);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        break;
    }
    if (control < 128 || control > 255)
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (!host->m_handlers.onControl)
        return ERROR_CALL_NOT_IMPLEMENTED;
    // The manager does not say who sent the code.
    std::lock_guard lock(host->m_controlMutex);
    return host->m_handlers.onControl(static_cast<int>(control), ControlSender{})
               ? NO_ERROR
               : ERROR_ACCESS_DENIED;
}

// Returns TRUE for every event type, so no further handler runs. The stop itself is carried out by
// the host's thread.
BOOL WINAPI WindowsServiceHost::ConsoleHandler(DWORD type) {
    WindowsServiceHost* host = Instance();
    if (host == nullptr)
        return FALSE;
    SetEvent(host->m_stopEvent);
    // The process ends when this returns from a close: give the stop its time.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(host->m_stoppedEvent, 4500);
    return TRUE;
}

// Does nothing outside service mode. The checkpoint rises with each pending report, so start
// pending sends 1 and a later stop pending sends 2. Other states send 0 and no wait hint.
void WindowsServiceHost::SetStatus(DWORD state, DWORD accepted) {
    std::lock_guard lock(m_mutex);
    if (m_mode != Mode::Service || m_statusHandle == nullptr)
        return;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwWin32ExitCode = NO_ERROR;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? ++m_checkPoint : 0;
    status.dwWaitHint = pending ? PendingHint : 0;
    SetServiceStatus(m_statusHandle, &status);
}

void WindowsServiceHost::NotifyReady(const std::string&) {
    // From here on, a STATUS request on the pipe answers RUNNING.
    m_ready = true;
    SetStatus(SERVICE_RUNNING,
              SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE);
}

void WindowsServiceHost::NotifyStopping() {
    SetStatus(SERVICE_STOP_PENDING, 0);
}

void WindowsServiceHost::NotifyReloading() {
    // The manager has no reloading state: the service stays running.
}

// The manager, the console and the pipe can each ask for a stop, and more than once; onStop still
// runs once only. m_stopRequested then keeps Run from calling onReload.
void WindowsServiceHost::RequestStop() {
    std::call_once(m_stopOnce, [this] {
        m_stopRequested = true;
        if (m_handlers.onStop)
            m_handlers.onStop();
    });
}

// Builds the pipe's access list: full access for the system, administrators and the process's own
// user (when it can be read), read and write for interactive users. When the security attributes
// cannot be built, no pipe is made and the error comes from GetLastError.
HANDLE WindowsServiceHost::NewPipeInstance(bool first, DWORD* error) {
    static const WellKnownSid system(WinLocalSystemSid);
    static const WellKnownSid administrators(WinBuiltinAdministratorsSid);
    static const WellKnownSid interactive(WinInteractiveSid);
    std::vector<BYTE> self = ProcessUser();
    // Interactive users may talk, never make instances of their own
    // (FILE_CREATE_PIPE_INSTANCE is the append right, left out here).
    std::vector<AccessList::Entry> entries = {
        {system.Get(), GENERIC_ALL},
        {administrators.Get(), GENERIC_ALL},
        {interactive.Get(), FILE_GENERIC_READ | FILE_WRITE_DATA | SYNCHRONIZE}};
    if (!self.empty())
        entries.push_back({self.data(), GENERIC_ALL});
    const AccessList list(entries);
    SecurityAttributes attributes(list);
    if (attributes.Get() == nullptr) {
        *error = GetLastError();
        return INVALID_HANDLE_VALUE;
    }
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    // Byte mode with small 512-byte buffers suits one short line each way, and
    // PIPE_REJECT_REMOTE_CLIENTS refuses connections from other machines.
    HANDLE pipe = CreateNamedPipeW(
        m_pipeName.c_str(), openMode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, PipeBufferSize, PipeBufferSize, 0, attributes.Get());
    if (pipe == INVALID_HANDLE_VALUE)
        *error = GetLastError();
    return pipe;
}

// Makes an instance when none is waiting and starts an overlapped connect on it. Afterwards
// m_listening either has a connect in progress, is marked connected with its event set, or is
// invalid.
void WindowsServiceHost::Listen() {
    if (m_listening == INVALID_HANDLE_VALUE) {
        DWORD ignored = 0;
        m_listening = NewPipeInstance(false, &ignored);
        if (m_listening == INVALID_HANDLE_VALUE)
            return;
    }
    // Reset first so that a signal left from the last client is not taken for a new one.
    ResetEvent(m_listenOverlapped.hEvent);
    m_listenConnected = false;
    if (ConnectNamedPipe(m_listening, &m_listenOverlapped))
        return;
    switch (GetLastError()) {
    case ERROR_IO_PENDING:
        return;
    case ERROR_PIPE_CONNECTED: // came before we asked: no operation to ask about
        m_listenConnected = true;
        SetEvent(m_listenOverlapped.hEvent);
        return;
    default: // came and went: this instance is done with, the next one listens
        CloseHandle(m_listening);
        // Run sees no listening instance while the channel is on and calls Listen again within
        // 1000 ms.
        m_listening = INVALID_HANDLE_VALUE;
    }
}

// Called when the listen event is signalled. It keeps waiting on ERROR_IO_INCOMPLETE. Otherwise it
// hands the instance on: to a new Connection, or to CloseHandle when the connect failed or 48
// connections are open. Then it listens on a fresh instance.
void WindowsServiceHost::Accept() {
    DWORD ignored = 0;
    const bool connected = m_listenConnected ||
                           GetOverlappedResult(m_listening, &m_listenOverlapped, &ignored, FALSE) ||
                           GetLastError() == ERROR_PIPE_CONNECTED;
    if (!connected && GetLastError() == ERROR_IO_INCOMPLETE)
        return;
    HANDLE pipe = m_listening;
    m_listening = INVALID_HANDLE_VALUE;
    if (!connected || m_connections.size() >= MaxConnections) {
        CloseHandle(pipe);
    } else {
        auto connection = std::make_unique<Connection>();
        connection->pipe = pipe;
        connection->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        connection->deadline = Clock::now() + m_connectionLimit;
        // A connection whose event or first read fails is closed here and never enters the list.
        if (connection->overlapped.hEvent != nullptr && StartRead(*connection))
            m_connections.push_back(std::move(connection));
        else
            Close(*connection);
    }
    Listen();
}

bool WindowsServiceHost::StartRead(Connection& connection) {
    if (ReadFile(connection.pipe, connection.buffer, sizeof connection.buffer, nullptr,
                 &connection.overlapped))
        return true;
    const DWORD failure = GetLastError();
    // Any other error means the client is gone, and the caller closes the connection.
    return failure == ERROR_IO_PENDING || failure == ERROR_MORE_DATA;
}

// Returns true to keep the connection and false to have Run close it. A read still in progress
// keeps it.
bool WindowsServiceHost::Serve(Connection& connection) {
    DWORD received = 0;
    if (!GetOverlappedResult(connection.pipe, &connection.overlapped, &received, FALSE)) {
        const DWORD failure = GetLastError();
        if (failure == ERROR_IO_INCOMPLETE)
            return true;
        if (failure != ERROR_MORE_DATA)
            return false; // gone
    }
    // After the answer, further data is read and dropped. The client hanging up fails the read and
    // ends the connection, or else the AnswerLimit deadline ends it.
    if (connection.answered)
        return StartRead(connection); // waits for the client to hang up
    // Bytes arrive in pieces: "STAT" then "US\r\n" give "STATUS\r\n", which becomes the request
    // "STATUS". Anything after the first newline is ignored.
    connection.request.append(connection.buffer, received);
    const auto newline = connection.request.find('\n');
    if (newline == std::string::npos)
        return connection.request.size() < MaxRequest && StartRead(connection);
    std::string request = connection.request.substr(0, newline);
    if (!request.empty() && request.back() == '\r')
        request.pop_back();
    Answer(connection, request);
    connection.answered = true;
    // Closing at once could drop the answer before the client read it.
    connection.deadline = Clock::now() + AnswerLimit;
    return StartRead(connection);
}

// Identifies the sender before answering. The process id comes from the pipe. The client's token,
// read while impersonating, gives uid 0 for a privileged account and shows whether the client is
// the service's own user. Either case makes the sender trusted.
void WindowsServiceHost::Answer(Connection& connection, const std::string& request) {
    ControlSender sender;
    ULONG pid = 0;
    if (GetNamedPipeClientProcessId(connection.pipe, &pid))
        sender.pid = static_cast<long>(pid);
    bool ownAccount = false;
    if (ImpersonateNamedPipeClient(connection.pipe)) {
        HANDLE token = nullptr;
        // OpenAsSelf is TRUE, so the token is opened with the service's own rights and not the
        // impersonated client's.
        const bool opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
        // Never go on as the client.
        if (!RevertToSelf())
            std::abort();
        if (opened) {
            if (TokenIsPrivileged(token))
                sender.uid = 0;
            const std::vector<BYTE> user = TokenUser(token);
            const std::vector<BYTE> self = ProcessUser();
            ownAccount = !user.empty() && !self.empty() &&
                         EqualSid(const_cast<BYTE*>(user.data()), const_cast<BYTE*>(self.data()));
            CloseHandle(token);
        }
    }
    const bool trusted = sender.uid == 0 || ownAccount;
    std::string answer = "UNKNOWN";
    if (request == "STATUS") {
        // Any local client may ask for the status, trusted or not.
        answer = m_ready ? "RUNNING" : "STARTING";
    } else if (request == "STOP") {
        answer = trusted ? "OK" : "DENIED";
    } else if (request.rfind("CONTROL ", 0) == 0) {
        char* end = nullptr;
        const long code = std::strtol(request.c_str() + 8, &end, 10);
        if (end != request.c_str() + 8 && *end == '\0' && code >= 0 && code <= 255) {
            std::lock_guard lock(m_controlMutex);
            answer = (m_handlers.onControl && m_handlers.onControl(static_cast<int>(code), sender))
                         ? "OK"
                         : "DENIED";
        }
    }
    answer += "\n";
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Without an event no answer is written, but a trusted STOP still takes effect below.
    if (overlapped.hEvent != nullptr) {
        DWORD written = 0;
        // The answer fits the pipe's buffer; a client that never reads
        // cannot hold the host beyond this.
        if (!WriteFile(connection.pipe, answer.data(), static_cast<DWORD>(answer.size()), nullptr,
                       &overlapped) &&
            GetLastError() == ERROR_IO_PENDING &&
            WaitForSingleObject(overlapped.hEvent, 200) != WAIT_OBJECT_0)
            CancelIoEx(connection.pipe, &overlapped);
        // Waits until the write has completed or been cancelled, because the OVERLAPPED and the
        // answer live on this stack frame.
        GetOverlappedResult(connection.pipe, &overlapped, &written, TRUE);
        CloseHandle(overlapped.hEvent);
    }
    // Requested after the write, so that the client gets its OK before onStop runs.
    if (request == "STOP" && trusted)
        RequestStop();
}

// Handles are reset after closing, so calling this twice on the same connection does no harm.
void WindowsServiceHost::Close(Connection& connection) {
    if (connection.pipe != INVALID_HANDLE_VALUE) {
        DWORD ignored = 0;
        // The buffer must outlive a read in progress.
        if (CancelIoEx(connection.pipe, &connection.overlapped))
            GetOverlappedResult(connection.pipe, &connection.overlapped, &ignored, TRUE);
        CloseHandle(connection.pipe);
        connection.pipe = INVALID_HANDLE_VALUE;
    }
    if (connection.overlapped.hEvent != nullptr) {
        CloseHandle(connection.overlapped.hEvent);
        connection.overlapped.hEvent = nullptr;
    }
}

// Each pass closes expired connections, waits on at most 3 events, the listening instance and 48
// connections (52 handles), then checks every event on its own, because several may be signalled
// at once and none resets itself.
void WindowsServiceHost::Run() {
    if (m_listening != INVALID_HANDLE_VALUE)
        Listen();
    // False when the service name was invalid (no pipe name) or when another copy answers on the
    // pipe.
    const bool channel = !m_pipeName.empty() && !m_alreadyRunning;
    std::vector<HANDLE> handles;
    for (;;) {
        auto now = Clock::now();
        // Covers clients that sent no full line within the connection limit, and answered clients
        // past AnswerLimit.
        std::erase_if(m_connections, [&](const std::unique_ptr<Connection>& connection) {
            if (connection->deadline > now)
                return false;
            Close(*connection);
            return true;
        });
        // With deadlines 120 ms and 430 ms away, the wait is 120 ms. With no connections and an
        // instance listening, it waits without limit.
        DWORD timeout = INFINITE;
        for (const auto& connection : m_connections)
            timeout = std::min(timeout, MillisecondsUntil(connection->deadline, now));
        // An instance that could not be made is tried again shortly.
        const bool listening = m_listening != INVALID_HANDLE_VALUE;
        if (channel && !listening)
            timeout = std::min<DWORD>(timeout, 1000);
        handles.assign({m_quitEvent, m_stopEvent, m_reloadEvent});
        if (listening)
            handles.push_back(m_listenOverlapped.hEvent);
        for (const auto& connection : m_connections)
            handles.push_back(connection->overlapped.hEvent);
        const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                  handles.data(), FALSE, timeout);
        if (woke == WAIT_FAILED)
            break;
        // Checked first: a quit ends the loop even when a stop or reload is also pending.
        if (WaitForSingleObject(m_quitEvent, 0) == WAIT_OBJECT_0)
            break;
        if (WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0) {
            ResetEvent(m_stopEvent);
            RequestStop();
        }
        if (WaitForSingleObject(m_reloadEvent, 0) == WAIT_OBJECT_0) {
            ResetEvent(m_reloadEvent);
            if (m_handlers.onReload && !m_stopRequested)
                m_handlers.onReload();
        }
        // Only connections whose read has signalled are served. Serve returning false closes and
        // drops them.
        std::erase_if(m_connections, [&](const std::unique_ptr<Connection>& connection) {
            if (WaitForSingleObject(connection->overlapped.hEvent, 0) != WAIT_OBJECT_0 ||
                Serve(*connection))
                return false;
            Close(*connection);
            return true;
        });
        // Accept already listens again, so Listen is called here only when no instance exists.
        if (listening && WaitForSingleObject(m_listenOverlapped.hEvent, 0) == WAIT_OBJECT_0)
            Accept();
        else if (channel && !listening)
            Listen();
    }
    for (auto& connection : m_connections)
        Close(*connection);
    m_connections.clear();
}

// The order matters. The host's thread is joined first because it owns the pipe handles. Then the
// listening instance is cancelled and closed. Reporting stopped lets the dispatcher return, and it
// is joined or, after 10 s, detached. m_stoppedEvent is set last to release a waiting
// ConsoleHandler. A second call finds nothing left to do but that event.
void WindowsServiceHost::Stop() {
    if (m_thread.joinable()) {
        SetEvent(m_quitEvent);
        m_thread.join();
    }
    if (m_listening != INVALID_HANDLE_VALUE) {
        DWORD ignored = 0;
        if (CancelIoEx(m_listening, &m_listenOverlapped))
            GetOverlappedResult(m_listening, &m_listenOverlapped, &ignored, TRUE);
        CloseHandle(m_listening);
        m_listening = INVALID_HANDLE_VALUE;
    }
    if (m_dispatcher.joinable()) {
        // Reports nothing outside service mode. When the dispatcher failed, m_dispatcherDone is
        // already true and the join happens at once.
        SetStatus(SERVICE_STOPPED, 0);
        std::unique_lock lock(m_mutex);
        // Once stopped is reported the dispatcher returns.
        if (m_changed.wait_for(lock, std::chrono::seconds(10),
                               [this] { return m_dispatcherDone; })) {
            lock.unlock();
            m_dispatcher.join();
        } else {
            lock.unlock();
            m_dispatcher.detach();
        }
    }
    if (m_consoleHandler) {
        SetConsoleCtrlHandler(&ConsoleHandler, FALSE);
        m_consoleHandler = false;
    }
    if (m_stoppedEvent != nullptr)
        SetEvent(m_stoppedEvent);
}

} // namespace horalis::platform
