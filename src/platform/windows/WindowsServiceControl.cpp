/*
 * Controls Windows services through the service control manager: it reads status, sends
 * user-defined controls, stops, installs, uninstalls and starts them. Each public method opens the
 * manager, on this or a named machine, and then the service with only the rights it needs.
 * ServiceHandle closes each handle on every return path. On this machine, control and stop
 * requests fall back to the service's control pipe, which reaches a service run from a console
 * rather than under the manager. Starting and uninstalling poll the service's state until it
 * leaves a pending state or a time limit runs out.
 */
#include "platform/windows/WindowsServiceControl.h"

#include "platform/windows/ControlPipe.h"
#include "platform/windows/FileAccess.h"
#include "platform/windows/Firewall.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsCommandLine.h"

#include <windows.h>
// The interface's StartService, not the macro for StartServiceW.
#undef StartService

#include <chrono>
#include <thread>

namespace horalis::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one service-manager handle and closes it when destroyed; copying is deleted so a handle is
// never closed twice.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle = nullptr) : m_handle(handle) {}
    ~ServiceHandle() {
        if (m_handle != nullptr)
            CloseServiceHandle(m_handle);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    SC_HANDLE m_handle;
};

// True for an empty name, ".", "localhost", or this computer's name compared ordinally with case
// ignored (TRUE). If GetComputerNameW fails, the result is false and the name counts as remote.
bool IsLocalMachine(const std::string& machineName) {
    if (machineName.empty() || machineName == "." || machineName == "localhost")
        return true;
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) &&
           CompareStringOrdinal(name, -1, Widen(machineName).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A null machine name makes OpenSCManagerW use the local manager, so every local spelling reaches
// the same one; machine outlives the call because c_str points into it.
SC_HANDLE OpenManager(const std::string& machineName, DWORD access) {
    const std::wstring machine = Widen(machineName);
    return OpenSCManagerW(IsLocalMachine(machineName) ? nullptr : machine.c_str(), nullptr, access);
}

// Reads the thread's last error at once, so it must be called before any other call that could
// change it.
std::string LastError(const std::string& what) {
    return what + ": " + Win32ErrorMessage(GetLastError());
}

// A service of this PC opened for `access`; null (with the reason in `why`)
// when the name is none a service may have or the manager refuses.
SC_HANDLE OpenLocalService(const std::string& serviceName, DWORD access, std::string& why) {
    // Checked before anything is opened, so a bad name fails with this text and not with a manager
    // error.
    if (!IsValidServiceName(serviceName)) {
        why = "invalid service name \"" + serviceName + "\"";
        return nullptr;
    }
    const ServiceHandle manager(OpenManager("", SC_MANAGER_CONNECT));
    if (!manager) {
        why = LastError("cannot open the service control manager");
        return nullptr;
    }
    // The returned handle is the caller's to close; UninstallService and StartService wrap it in
    // ServiceHandle.
    const SC_HANDLE service = OpenServiceW(manager.Get(), Widen(serviceName).c_str(), access);
    if (service == nullptr)
        why = LastError("cannot open the service");
    return service;
}

// The buffer is exactly one SERVICE_STATUS_PROCESS; needed is required by the call but not used.
// Returns false when the query fails.
bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof status, &needed) != FALSE;
}

// Waits while the service is in `pending`; its state at the end.
DWORD WaitWhile(SC_HANDLE service, DWORD pending, std::chrono::seconds limit) {
    // Polls every 100 ms and returns the first state that differs from pending. Once the deadline
    // passes it returns whatever state it read, so a service stuck in start pending for 60 s comes
    // back as start pending. A failed query returns 0, which no caller treats as running.
    const auto deadline = Clock::now() + limit;
    SERVICE_STATUS_PROCESS status{};
    while (QueryStatus(service, status)) {
        if (status.dwCurrentState != pending || Clock::now() >= deadline)
            return status.dwCurrentState;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// Restarts after a failure: soon, then later, never in a tight loop.
void RestartOnFailure(SC_HANDLE service) {
    // Delays are in milliseconds: 5 s, 30 s and 2 min for the first, second and third failure.
    // dwResetPeriod is in seconds, so 86400 is one day. The call's result is ignored, so
    // installing succeeds even if this setting is refused.
    SC_ACTION actions[3] = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}, {SC_ACTION_RESTART, 120000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
}

// StartService waits up to StartLimit, and UninstallService waits up to StopLimit.
constexpr auto StartLimit = std::chrono::seconds(60);
constexpr auto StopLimit = std::chrono::seconds(30);

} // namespace

int WindowsServiceControl::GetServiceStatus(const std::string& machineName,
                                            const std::string& serviceName) const {
    // An invalid name is reported as unreachable, not as not installed.
    if (!IsValidServiceName(serviceName))
        return ServiceManagerUnreachable;
    const ServiceHandle manager(OpenManager(machineName, SC_MANAGER_CONNECT));
    if (!manager)
        return ServiceManagerUnreachable;
    const ServiceHandle service(
        OpenServiceW(manager.Get(), Widen(serviceName).c_str(), SERVICE_QUERY_STATUS));
    // Only a missing service maps to ServiceNotInstalled; any other failure to open, such as
    // denied access, counts as unreachable.
    if (!service)
        return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? ServiceNotInstalled
                                                              : ServiceManagerUnreachable;
    SERVICE_STATUS_PROCESS status{};
    if (!QueryStatus(service.Get(), status))
        return ServiceManagerUnreachable;
    // Paused and the stop, pause and continue pending states all report running. Only stopped and
    // start pending have their own results.
    switch (status.dwCurrentState) {
    case SERVICE_STOPPED:
        return ServiceStopped;
    case SERVICE_START_PENDING:
        return ServiceStartPending;
    default: // running, paused, or on the way between
        return ServiceRunning;
    }
}

bool WindowsServiceControl::SendServiceControl(const std::string& machineName,
                                               const std::string& serviceName, int code) const {
    // Only codes 128 to 255 pass, the range Windows sets aside for user-defined service controls.
    if (!IsValidServiceName(serviceName) || code < 128 || code > 255)
        return false;
    const ServiceHandle manager(OpenManager(machineName, SC_MANAGER_CONNECT));
    const ServiceHandle service(
        manager ? OpenServiceW(manager.Get(), Widen(serviceName).c_str(),
                               SERVICE_QUERY_STATUS | SERVICE_USER_DEFINED_CONTROL)
                : nullptr);
    SERVICE_STATUS_PROCESS status{};
    // managed means the manager knows the service and it is not stopped, so status holds its
    // process id.
    const bool managed =
        service && QueryStatus(service.Get(), status) && status.dwCurrentState != SERVICE_STOPPED;
    // On this machine the pipe is tried first. If the service runs under the manager, the pipe's
    // server must be its process; otherwise the answer is dropped and control falls through to
    // ControlService. Any accepted answer other than "OK" returns false without trying
    // ControlService.
    if (IsLocalMachine(machineName)) {
        // Through the pipe the service learns who asks. Under the manager
        // only the service's own process is believed to be the service.
        std::string answer;
        unsigned long server = 0;
        if (AskControlPipe(serviceName, "CONTROL " + std::to_string(code), answer,
                           std::chrono::milliseconds(2000), &server) &&
            (!managed || server == status.dwProcessId))
            return answer == "OK";
    }
    SERVICE_STATUS ignored{};
    // Remote machines, pipe failures and process mismatches end here. A stopped or unopened
    // service gives false.
    return managed && ControlService(service.Get(), static_cast<DWORD>(code), &ignored);
}

bool WindowsServiceControl::StopService(const std::string& machineName,
                                        const std::string& serviceName) const {
    if (!IsValidServiceName(serviceName))
        return false;
    const ServiceHandle manager(OpenManager(machineName, SC_MANAGER_CONNECT));
    const ServiceHandle service(manager ? OpenServiceW(manager.Get(), Widen(serviceName).c_str(),
                                                       SERVICE_STOP | SERVICE_QUERY_STATUS)
                                        : nullptr);
    SERVICE_STATUS ignored{};
    // Returns as soon as the manager accepts the stop, without waiting for the service to finish
    // stopping.
    if (service && ControlService(service.Get(), SERVICE_CONTROL_STOP, &ignored))
        return true;
    // Run from a console, it takes the stop through its pipe.
    std::string answer;
    return IsLocalMachine(machineName) && AskControlPipe(serviceName, "STOP", answer) &&
           answer == "OK";
}

bool WindowsServiceControl::AddFirewallException(const std::string& programPath,
                                                 const std::string& ruleName,
                                                 std::string* reason) const {
    return AllowProgramInboundUdp(programPath, ruleName, reason);
}

bool WindowsServiceControl::GrantEveryoneAccess(const std::string& path,
                                                bool othersMayWrite) const {
    return SetEveryoneAccess(path, othersMayWrite);
}

long WindowsServiceControl::GroupId(const std::string&) const {
    // Windows groups have no numbers, and a process cannot be given a group
    // its user is not in: the debug log is shared with every user instead.
    return -1;
}

// GrantGroupAccess always returns false, because GroupId never yields a group to grant.
bool WindowsServiceControl::GrantGroupAccess(const std::string&, long) const {
    return false;
}

bool WindowsServiceControl::InstallService(const ServiceDefinition& definition,
                                           std::string* error) const {
    // fail stores the reason only when the caller gave a place for it, and it returns false so
    // each check can return it directly.
    const auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (!IsValidServiceName(definition.name))
        return fail("invalid service name \"" + definition.name + "\"");
    std::wstring command;
    // The executable with its arguments becomes the service's command line; a path that Build
    // cannot write into one stops the install.
    if (!WindowsCommandLine::Build(definition.executable, definition.arguments, command))
        return fail("the program's path cannot be written in a command line: " +
                    definition.executable);
    // Services are always installed on this machine.
    const ServiceHandle manager(OpenManager("", SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        return fail(LastError("cannot open the service control manager"));
    const std::wstring name = Widen(definition.name);
    const std::wstring display =
        Widen(definition.description.empty() ? definition.name : definition.description);
    // Creates an own-process service that starts automatically and runs as LocalSystem (null
    // account), with no load group and no dependencies.
    const ServiceHandle service(CreateServiceW(
        manager.Get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
        nullptr /* LocalSystem */, nullptr));
    if (!service)
        return fail(LastError("cannot create the service"));
    // description is a mutable copy because SERVICE_DESCRIPTIONW takes a non-const pointer. An
    // empty description is set as well, and the call's result is ignored.
    std::wstring description = Widen(definition.description);
    SERVICE_DESCRIPTIONW text{description.data()};
    ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &text);
    RestartOnFailure(service.Get());
    return true;
}

bool WindowsServiceControl::UninstallService(const std::string& serviceName,
                                             std::string* error) const {
    const auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    std::string why;
    const ServiceHandle service(
        OpenLocalService(serviceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS, why));
    if (!service)
        return fail(why);
    SERVICE_STATUS ignored{};
    // A stop is requested first; if it is refused, for example because the service is already
    // stopped, removal goes ahead anyway. The wait of up to 30 s has its result ignored.
    if (ControlService(service.Get(), SERVICE_CONTROL_STOP, &ignored))
        WaitWhile(service.Get(), SERVICE_STOP_PENDING, StopLimit);
    // A service already marked for deletion counts as removed.
    if (!DeleteService(service.Get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return fail(LastError("cannot remove the service"));
    return true;
}

bool WindowsServiceControl::StartService(const std::string& serviceName, std::string* error) const {
    const auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    std::string why;
    const ServiceHandle service(
        OpenLocalService(serviceName, SERVICE_START | SERVICE_QUERY_STATUS, why));
    if (!service)
        return fail(why);
    // A service that is already running counts as started; the wait below still checks its state.
    if (!StartServiceW(service.Get(), 0, nullptr) &&
        GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return fail(LastError("the service manager did not start it"));
    // Started means serving, as with a notifying unit.
    const DWORD state = WaitWhile(service.Get(), SERVICE_START_PENDING, StartLimit);
    if (state == SERVICE_RUNNING)
        return true;
    // Queried again only for the exit code. The result is unchecked, so if the query fails the
    // message shows 0 from the zeroed struct.
    SERVICE_STATUS_PROCESS status{};
    QueryStatus(service.Get(), status);
    // Every other state, including stopped and the 0 from a failed query, falls through to the
    // exit-code message.
    if (state == SERVICE_START_PENDING)
        return fail("still starting after " + std::to_string(StartLimit.count()) + " s");
    return fail("it stopped while starting (exit code " + std::to_string(status.dwWin32ExitCode) +
                ")");
}

} // namespace horalis::platform
