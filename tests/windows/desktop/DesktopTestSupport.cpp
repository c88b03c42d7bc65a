/*
 * Support code for the Windows desktop tests: finding programs beside the test executable, reading
 * the current account's SID, and running child processes that are ended through their handle.
 * WinProcess builds the command line and a merged environment block, and keeps the process handle
 * until Kill. TestWindow starts horalis_test_window through a WinProcess and then learns
 * everything from the output file the helper writes. It polls that file until a READY line gives
 * the window id, and Output and Said reread the file on each call.
 */
#include "DesktopTestSupport.h"

#include "platform/windows/WideText.h"
#include "platform/windows/WindowsCommandLine.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace horalis::test {

using platform::Narrow;
using platform::Widen;

std::string BinProgram(const std::string& fileName) {
    wchar_t own[MAX_PATH * 4];
    // With a null module this is the path of the running test program.
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
    std::wstring folder(own, length);
    // The cut keeps the trailing separator, so fileName can be appended directly.
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return Narrow(folder) + fileName;
}

std::string OwnSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    // A TOKEN_USER that does not fit these 512 bytes makes the call fail, and the result stays "".
    unsigned char buffer[512];
    DWORD size = 0;
    std::string result;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
            result = Narrow(text);
            // ConvertSidToStringSidW allocates the text with LocalAlloc, so LocalFree releases it.
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return result;
}

WinProcess::~WinProcess() {
    Kill();
}

bool WinProcess::Start(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
    // Starting again first ends and closes any earlier process, so no handle leaks.
    Kill();
    std::vector<std::wstring> arguments;
    for (const auto& arg : args)
        arguments.push_back(Widen(arg));
    std::wstring commandLine;
    if (!platform::WindowsCommandLine::Build(Widen(program), arguments, commandLine))
        return false;
    std::map<std::wstring, std::wstring> entries; // upper-case name -> entry
    auto add = [&](const std::wstring& entry) {
        // The search starts at index 1 because Windows keeps hidden entries such as "=C:=C:\\"
        // whose name begins with '='.
        const auto equals = entry.find(L'=', 1);
        if (equals == std::wstring::npos)
            return;
        std::wstring name = entry.substr(0, equals);
        // Names are upper-cased as keys, so an entry from `environment` replaces an inherited one
        // that differs only in case. Entries added later win.
        std::transform(name.begin(), name.end(), name.begin(), ::towupper);
        entries[name] = entry;
    };
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1)
        add(entry);
    FreeEnvironmentStringsW(own);
    for (const auto& entry : environment)
        add(Widen(entry));
    std::wstring block;
    for (const auto& [name, entry] : entries)
        block += entry + L'\0';
    block += L'\0';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // commandLine is passed as a writable buffer because CreateProcessW may modify it.
    // CREATE_UNICODE_ENVIRONMENT matches the wide-character block.
    if (!CreateProcessW(Widen(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &started))
        return false;
    // Only the process handle is kept; the thread handle is not needed.
    CloseHandle(started.hThread);
    m_process = started.hProcess;
    m_pid = static_cast<long>(started.dwProcessId);
    return true;
}

bool WinProcess::Running() const {
    // A zero-timeout wait that times out means the process has not ended yet.
    return m_process != nullptr && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

bool WinProcess::WaitForExit(std::chrono::milliseconds limit, unsigned long* code) {
    // With no process started, this reports success and leaves *code unset.
    if (m_process == nullptr)
        return true;
    if (WaitForSingleObject(m_process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return false;
    DWORD exitCode = 0;
    // The exit code is only read after the wait has seen the process end.
    GetExitCodeProcess(m_process, &exitCode);
    if (code != nullptr)
        *code = exitCode;
    return true;
}

void WinProcess::Kill() {
    if (m_process == nullptr)
        return;
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process, 1);
        // Waits up to 10 seconds for termination to finish before the handle is closed.
        WaitForSingleObject(m_process, 10000);
    }
    CloseHandle(m_process);
    m_process = nullptr;
}

bool TestWindow::Start(const std::string& className, const std::string& title,
                       const std::string& outFile, const std::string& onClose,
                       const std::vector<std::string>& environment) {
    return Launch(BinProgram("horalis_test_window.exe"), className, title, outFile, onClose,
                  environment);
}

bool TestWindow::StartAs(const std::string& program, const std::string& className,
                         const std::string& title, const std::string& outFile) {
    // A copy under another image name gets the default environment and closes normally.
    return Launch(program, className, title, outFile, "close", {});
}

bool TestWindow::Launch(const std::string& program, const std::string& className,
                        const std::string& title, const std::string& outFile,
                        const std::string& onClose, const std::vector<std::string>& environment) {
    m_out = outFile;
    if (!m_process.Start(program,
                         {"--window", "--class", className, "--title", title, "--out", outFile,
                          "--on-close", onClose},
                         environment))
        return false;
    // Waiting stops early if the helper dies. The second Said separates a READY from a dead
    // process.
    if (!WaitUntil([&] { return Said("READY") || !m_process.Running(); }) || !Said("READY"))
        return false;
    // The id is the number after "READY ". A line like "READY 12345" yields 12345.
    std::istringstream ready(Output().substr(Output().find("READY ") + 6));
    ready >> m_id;
    // An id of 0 means no number could be parsed.
    return m_id != 0;
}

std::string TestWindow::Output() const {
    return ReadTextFile(m_out);
}

bool TestWindow::Said(const std::string& line) const {
    // The prepended newline lets a match at the very start of the file count, while line must
    // still begin at a line start.
    const std::string output = "\n" + Output();
    return output.find("\n" + line) != std::string::npos;
}

} // namespace horalis::test
