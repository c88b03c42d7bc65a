#include "platform/windows/WindowsProcessEndWatch.h"

#include "platform/windows/WideText.h"

#include <windows.h>

namespace horalis::platform {
namespace {

// A watch of a process that has already gone: reports it once and is done.
class EndedWatch final : public IProcessEndWatch {
public:
    explicit EndedWatch(const std::function<void()>& onEnd) {
        if (onEnd)
            onEnd();
    }
};

} // namespace

std::unique_ptr<IProcessEndWatch>
WindowsProcessEndWatch::Start(long pid, std::function<void()> onEnd, std::string* error) {
    if (pid <= 0) {
        if (error)
            *error = "no process";
        return nullptr;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        const DWORD code = GetLastError();
        // No such process (any more).
        if (code == ERROR_INVALID_PARAMETER)
            return std::make_unique<EndedWatch>(onEnd);
        if (error)
            *error = "OpenProcess: " + Win32ErrorMessage(code);
        return nullptr;
    }
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        if (error)
            *error = "CreateEvent: " + Win32ErrorMessage(GetLastError());
        CloseHandle(process);
        return nullptr;
    }
    return std::make_unique<WindowsProcessEndWatch>(process, stop, std::move(onEnd));
}

WindowsProcessEndWatch::WindowsProcessEndWatch(void* process, void* stop,
                                               std::function<void()> onEnd)
    : m_process(process), m_stop(stop), m_onEnd(std::move(onEnd)) {
    m_thread = std::thread([this] { Watch(); });
}

WindowsProcessEndWatch::~WindowsProcessEndWatch() {
    SetEvent(m_stop);
    if (m_thread.joinable())
        m_thread.join();
    CloseHandle(m_process);
    CloseHandle(m_stop);
}

void WindowsProcessEndWatch::Watch() {
    HANDLE handles[2] = {m_process, m_stop};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 && m_onEnd)
        m_onEnd();
}

} // namespace horalis::platform
