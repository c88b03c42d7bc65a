#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace horalis::test {

// The folder of this test program, where the probe service is built too.
std::string ProgramFolder();
// A service name no other test run uses.
std::string UniqueServiceName(const std::string& stem);
// The lines of a text file (empty when it cannot be read).
std::vector<std::string> ReadLines(const std::string& path);
bool HasLine(const std::string& path, const std::string& line);
bool HasLineStarting(const std::string& path, const std::string& start);

// A process started with CreateProcessW (its own process group), ended by
// its handle at the latest when this goes.
class WinProcess {
public:
    // `ownConsole`: in a new console of its own (for console events), else
    // in a new process group of ours.
    WinProcess(const std::string& program, const std::vector<std::string>& arguments,
               bool ownConsole = false);
    ~WinProcess();
    WinProcess(const WinProcess&) = delete;
    WinProcess& operator=(const WinProcess&) = delete;

    bool Started() const { return m_process.hProcess != nullptr; }
    unsigned long Pid() const { return m_process.dwProcessId; }
    // The exit code, or -1 when it has not ended within `limit`.
    long WaitForExit(std::chrono::milliseconds limit);

private:
    PROCESS_INFORMATION m_process{};
};

// This process's token holds the administrators group (Wine gives its
// processes an administrator's token unless told otherwise).
bool RunningAsAdministrator();

// Wine's ntdll says who it is.
bool RunningUnderWine();

// Sends Ctrl+Break to the console of process `pid` (started with its own
// console); false when that console cannot be reached.
bool SendCtrlBreak(unsigned long pid);

} // namespace horalis::test
