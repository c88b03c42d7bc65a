/*
 * Helpers for the service tests find the test program's folder, build service names, scan log
 * files, start and reap child processes, and check for administrator rights, Wine and console
 * events. WinProcess owns the handles that CreateProcessW returns. A failed start zeroes them, and
 * Started, WaitForExit and the destructor each test the process handle first.
 */
#include "windows/service/ServiceTestSupport.h"

#include "platform/windows/WindowsCommandLine.h"
#include "platform/windows/WideText.h"

#include <atomic>
#include <filesystem>
#include <fstream>

namespace horalis::test {

using platform::Narrow;
using platform::Widen;

std::string ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // With no separator, npos keeps the whole path; "C:\t\run.exe" gives "C:\t".
    return Narrow(folder.substr(0, folder.find_last_of(L"\\/")));
}

std::string UniqueServiceName(const std::string& stem) {
    // Example: stem "probe", pid 1234, tick 987654321 and the first call give
    // "probe-1234-87654321-1"; the atomic counter separates names made within one run.
    static std::atomic<int> counter{0};
    // Wine reuses process ids from run to run: the clock tells runs apart.
    return stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64() % 100000000) + "-" + std::to_string(++counter);
}

std::vector<std::string> ReadLines(const std::string& path) {
    // A file that cannot be opened makes the first getline fail, so the result is empty.
    std::ifstream in(std::filesystem::path(Widen(path)));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool HasLine(const std::string& path, const std::string& line) {
    for (const auto& found : ReadLines(path))
        if (found == line)
            return true;
    return false;
}

bool HasLineStarting(const std::string& path, const std::string& start) {
    for (const auto& found : ReadLines(path))
        if (found.rfind(start, 0) == 0)
            return true;
    return false;
}

WinProcess::WinProcess(const std::string& program, const std::vector<std::string>& arguments,
                       bool ownConsole) {
    std::wstring line;
    platform::WindowsCommandLine::Build(program, arguments, line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The command line is passed as a writable buffer because CreateProcessW may modify it;
    // handles are not inherited.
    if (!CreateProcessW(Widen(program).c_str(), line.data(), nullptr, nullptr, FALSE,
                        ownConsole ? CREATE_NEW_CONSOLE : CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &startup, &m_process))
        m_process = {};
}

WinProcess::~WinProcess() {
    if (m_process.hProcess == nullptr)
        return;
    if (WaitForSingleObject(m_process.hProcess, 0) != WAIT_OBJECT_0) {
        // A child that is still running is killed with exit code 1 and given up to 10 s to end
        // before its handles are closed.
        TerminateProcess(m_process.hProcess, 1);
        WaitForSingleObject(m_process.hProcess, 10000);
    }
    CloseHandle(m_process.hThread);
    CloseHandle(m_process.hProcess);
}

long WinProcess::WaitForExit(std::chrono::milliseconds limit) {
    if (m_process.hProcess == nullptr ||
        WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(m_process.hProcess, &code);
    return static_cast<long>(code);
}

bool RunningAsAdministrator() {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL member = FALSE;
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
           CheckTokenMembership(nullptr, sid, &member) && member;
}

bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool SendCtrlBreak(unsigned long pid) {
    // A process holds at most one console, so ours is dropped before attaching and again
    // afterward, which leaves this process with none.
    FreeConsole();
    if (!AttachConsole(pid))
        return false;
    // Not for us: only the probe's handler is to see it.
    SetConsoleCtrlHandler(nullptr, TRUE);
    // Group 0 signals every process on that console, this one included.
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) != FALSE;
    FreeConsole();
    return sent;
}

} // namespace horalis::test
