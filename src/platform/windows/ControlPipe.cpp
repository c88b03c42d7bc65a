#include "platform/windows/ControlPipe.h"

#include "platform/windows/WideText.h"

#include <windows.h>

namespace horalis::platform {

namespace {

using Clock = std::chrono::steady_clock;

DWORD MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// One overlapped read or write, given up at the deadline.
bool Transfer(HANDLE pipe, bool write, char* data, DWORD size, DWORD& done,
              Clock::time_point deadline) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr)
        return false;
    const BOOL started = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                               : ReadFile(pipe, data, size, nullptr, &overlapped);
    bool ok = started || GetLastError() == ERROR_IO_PENDING;
    if (ok && WaitForSingleObject(overlapped.hEvent, MillisecondsLeft(deadline)) != WAIT_OBJECT_0)
        CancelIoEx(pipe, &overlapped);
    // Waits for the cancelled operation too: `overlapped` must outlive it.
    ok = ok && GetOverlappedResult(pipe, &overlapped, &done, TRUE);
    CloseHandle(overlapped.hEvent);
    return ok;
}

} // namespace

std::wstring ControlPipeName(const std::string& serviceName) {
    return L"\\\\.\\pipe\\" + Widen(serviceName) + L".control";
}

bool IsValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > 200 || name[0] == '.')
        return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '@';
        if (!allowed)
            return false;
    }
    return true;
}

bool AskControlPipe(const std::string& serviceName, const std::string& request, std::string& answer,
                    std::chrono::milliseconds limit, unsigned long* serverPid) {
    if (!IsValidServiceName(serviceName))
        return false;
    const auto deadline = Clock::now() + limit;
    const std::wstring name = ControlPipeName(serviceName);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        // Writing data only: the right to append would be the right to make
        // pipe instances, which the service keeps to itself. The service may
        // learn who we are, not act as us.
        pipe = CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD wait = MillisecondsLeft(deadline);
        // Every instance busy: wait for one, within the limit.
        if (GetLastError() != ERROR_PIPE_BUSY || wait == 0 || !WaitNamedPipeW(name.c_str(), wait))
            return false;
    }
    if (serverPid != nullptr && !GetNamedPipeServerProcessId(pipe, serverPid))
        *serverPid = 0;
    std::string line = request + "\n";
    DWORD done = 0;
    bool ok = Transfer(pipe, true, line.data(), static_cast<DWORD>(line.size()), done, deadline) &&
              done == line.size();
    std::string received;
    while (ok && received.find('\n') == std::string::npos && received.size() < 256) {
        char buffer[64];
        ok = Transfer(pipe, false, buffer, sizeof buffer, done, deadline) && done > 0;
        received.append(buffer, ok ? done : 0);
    }
    CloseHandle(pipe);
    const auto newline = received.find('\n');
    if (newline == std::string::npos)
        return false;
    answer = received.substr(0, newline);
    if (!answer.empty() && answer.back() == '\r')
        answer.pop_back();
    return true;
}

} // namespace horalis::platform
