#include "platform/windows/WindowsProcesses.h"

#include "platform/windows/AccessList.h"
#include "platform/windows/SessionToken.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsCommandLine.h"
#include "platform/windows/WindowsProcessEndWatch.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <map>

namespace horalis::platform {
namespace fs = std::filesystem;

namespace {

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

std::wstring BaseName(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

LaunchError Failure(DWORD code) {
    LaunchError error;
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        error.kind = LaunchFailure::NotFound;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NO_TOKEN:
        error.kind = LaunchFailure::AccessDenied;
        break;
    default:
        error.kind = LaunchFailure::Other;
        break;
    }
    error.code = static_cast<int>(code);
    error.text = Win32ErrorMessage(code);
    return error;
}

// The environment block CreateProcess takes: entries sorted by name without
// regard to case, each ended by a null, the block by another.
std::wstring EnvironmentBlock(const std::vector<std::string>& base,
                              const std::vector<std::string>& given) {
    std::map<std::wstring, std::wstring> entries; // upper-case name -> entry
    auto add = [&](const std::string& entry) {
        const std::wstring wide = Widen(entry);
        // A leading '=' belongs to the name (the per-drive folders).
        const auto equals = wide.find(L'=', 1);
        if (equals == std::wstring::npos)
            return;
        std::wstring name = wide.substr(0, equals);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
        entries[name] = wide;
    };
    for (const auto& entry : base)
        add(entry);
    for (const auto& entry : given)
        add(entry);
    std::wstring block;
    for (const auto& [name, entry] : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    if (entries.empty())
        block.push_back(L'\0');
    return block;
}

struct WindowsOfProcess {
    DWORD pid;
    int asked;
};

BOOL CALLBACK AskToClose(HWND window, LPARAM parameter) {
    auto* target = reinterpret_cast<WindowsOfProcess*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == target->pid && PostMessageW(window, WM_CLOSE, 0, 0))
        ++target->asked;
    return TRUE;
}

std::wstring ImagePathOf(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size))
        return L"";
    path.resize(size);
    return path;
}

using QueryProcess = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

QueryProcess ProcessQuery() {
    static const auto query = reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    return query;
}

// The command line as the system keeps it for the process (Windows 8.1 on).
std::wstring CommandLineByQuery(HANDLE process) {
    constexpr auto ProcessCommandLine = static_cast<PROCESSINFOCLASS>(60);
    std::vector<unsigned char> buffer(4096);
    ULONG needed = 0;
    LONG status = ProcessQuery()(process, ProcessCommandLine, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &needed);
    if (status < 0 && needed > buffer.size() && needed < 1024 * 1024) {
        buffer.resize(needed);
        status = ProcessQuery()(process, ProcessCommandLine, buffer.data(),
                                static_cast<ULONG>(buffer.size()), &needed);
    }
    if (status < 0)
        return L"";
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
}

// The command line from the process's own parameters block, where older
// systems (and Wine) keep it.
std::wstring CommandLineFromParameters(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    if (ProcessQuery()(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0 ||
        basic.PebBaseAddress == nullptr)
        return L"";
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr))
        return L"";
    const std::size_t length = parameters.CommandLine.Length / sizeof(wchar_t);
    if (length == 0 || length > 32768)
        return L"";
    std::wstring text(length, L'\0');
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                           length * sizeof(wchar_t), nullptr))
        return L"";
    return text;
}

// The command line of another process, where the system tells it.
std::wstring CommandLineOf(DWORD pid) {
    if (ProcessQuery() == nullptr)
        return L"";
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    std::wstring text = process != nullptr ? CommandLineByQuery(process) : L"";
    if (process != nullptr)
        CloseHandle(process);
    if (!text.empty())
        return text;
    process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr)
        return L"";
    text = CommandLineFromParameters(process);
    CloseHandle(process);
    return text;
}

std::wstring UserFolder(const wchar_t* variable, const KNOWNFOLDERID& known) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(variable, value, 32768);
    if (length > 0 && length < 32768)
        return value;
    wchar_t* path = nullptr;
    std::wstring folder;
    if (SHGetKnownFolderPath(known, 0, nullptr, &path) == S_OK)
        folder = path;
    CoTaskMemFree(path);
    return folder;
}

// Where the browsers we know keep their profiles, under the user's folders,
// and the file that marks a profile the readers can use.
struct ProfileRoot {
    const wchar_t* image;
    bool roaming; // %APPDATA% rather than %LOCALAPPDATA%
    const wchar_t* folder;
    const wchar_t* marker;
};
constexpr ProfileRoot ProfileRoots[] = {
    {L"chrome.exe", false, L"Google\\Chrome\\User Data", L"History"},
    {L"msedge.exe", false, L"Microsoft\\Edge\\User Data", L"History"},
    {L"chromium.exe", false, L"Chromium\\User Data", L"History"},
    {L"brave.exe", false, L"BraveSoftware\\Brave-Browser\\User Data", L"History"},
    {L"firefox.exe", true, L"Mozilla\\Firefox\\Profiles", L"parent.lock"},
};

} // namespace

WindowsProcesses::~WindowsProcesses() {
    // Our end ends the children that were to end with us (their jobs close).
    for (auto& [pid, child] : m_children) {
        CloseHandle(child.process);
        if (child.job != nullptr)
            CloseHandle(child.job);
    }
}

void* WindowsProcesses::ChildHandle(long pid) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_children.find(pid);
    return found == m_children.end() ? nullptr : found->second.process;
}

void WindowsProcesses::Collect(long pid) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_children.find(pid);
    if (found == m_children.end() || WaitForSingleObject(found->second.process, 0) != WAIT_OBJECT_0)
        return;
    CloseHandle(found->second.process);
    if (found->second.job != nullptr)
        CloseHandle(found->second.job);
    m_children.erase(found);
}

bool WindowsProcesses::Launch(const LaunchSpec& spec, long& pid, LaunchError& error) const {
    pid = 0;
    error = {};
    const std::wstring program = Widen(spec.program);
    const DWORD attributes = GetFileAttributesW(program.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = Failure(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<std::wstring> arguments;
    for (const auto& argument : spec.arguments)
        arguments.push_back(Widen(argument));
    std::wstring commandLine;
    if (!WindowsCommandLine::Build(program, arguments, commandLine)) {
        error = Failure(ERROR_INVALID_NAME);
        return false;
    }

    SessionToken token;
    std::vector<std::string> base;
    if (spec.sessionId >= 0) {
        unsigned long code = 0;
        if (!token.Open(static_cast<unsigned long>(spec.sessionId), code)) {
            error = Failure(code);
            return false;
        }
        base = token.Environment();
    }
    std::wstring environment = EnvironmentBlock(base, spec.environment);
    std::wstring folder = Widen(spec.workingFolder);
    if (folder.empty()) {
        wchar_t windows[MAX_PATH];
        const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
        folder = length >= 3 && length < MAX_PATH ? std::wstring(windows, 3) : L"C:\\";
    }

    HANDLE job = nullptr;
    if (spec.endWithParent) {
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job == nullptr || !SetInformationJobObject(job, JobObjectExtendedLimitInformation,
                                                       &limits, sizeof limits)) {
            error = Failure(GetLastError());
            if (job != nullptr)
                CloseHandle(job);
            return false;
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring desktop = L"winsta0\\default";
    if (spec.sessionId >= 0)
        startup.lpDesktop = desktop.data();
    PROCESS_INFORMATION started{};
    // Nothing of ours is inherited: no handle, no console.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS |
                        (job != nullptr ? CREATE_SUSPENDED : 0);
    const BOOL created =
        spec.sessionId >= 0
            ? CreateProcessAsUserW(token.Handle(), program.c_str(), commandLine.data(), nullptr,
                                   nullptr, FALSE, flags, environment.data(), folder.c_str(),
                                   &startup, &started)
            : CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                             environment.data(), folder.c_str(), &startup, &started);
    if (!created) {
        error = Failure(GetLastError());
        if (job != nullptr)
            CloseHandle(job);
        return false;
    }
    if (job != nullptr) {
        // Into its job before it runs a single instruction.
        if (!AssignProcessToJobObject(job, started.hProcess)) {
            error = Failure(GetLastError());
            TerminateProcess(started.hProcess, 1);
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
            CloseHandle(job);
            return false;
        }
        ResumeThread(started.hThread);
    }
    CloseHandle(started.hThread);
    pid = static_cast<long>(started.dwProcessId);
    std::lock_guard lock(m_mutex);
    m_children[pid] = Child{started.hProcess, job};
    return true;
}

bool WindowsProcesses::IsProcessRunning(const std::string& fileName, long pid) const {
    if (pid <= 0)
        return false;
    Collect(pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                 static_cast<DWORD>(pid));
    if (process == nullptr)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    const std::wstring image = running ? ImagePathOf(process) : L"";
    CloseHandle(process);
    return !image.empty() && Lower(BaseName(image)) == Lower(BaseName(Widen(fileName)));
}

int WindowsProcesses::StopProcess(long pid, int waitMs) const {
    if (pid <= 0 || static_cast<DWORD>(pid) == GetCurrentProcessId())
        return StopFailed;
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                    static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER ? StoppedCleanly : StopFailed;
    int result = StoppedCleanly;
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        // The polite way: its windows are asked to close, as the close
        // button would. Without a window nothing can ask it.
        WindowsOfProcess target{static_cast<DWORD>(pid), 0};
        EnumWindows(AskToClose, reinterpret_cast<LPARAM>(&target));
        const DWORD wait = target.asked > 0 ? static_cast<DWORD>(std::max(waitMs, 0)) : 0;
        if (WaitForSingleObject(process, wait) == WAIT_TIMEOUT) {
            if (!TerminateProcess(process, 1) && WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
                result = StopFailed;
            else
                result = StopKilled;
            WaitForSingleObject(process, 2000);
        }
    }
    CloseHandle(process);
    Collect(pid);
    return result;
}

std::vector<long> WindowsProcesses::FindProcesses(const std::string& fileName,
                                                  const std::vector<std::string>& arguments) const {
    std::vector<long> found;
    const std::wstring wanted = Lower(BaseName(Widen(fileName)));
    std::vector<std::wstring> wantedArguments;
    for (const auto& argument : arguments)
        wantedArguments.push_back(Widen(argument));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() ||
            Lower(BaseName(entry.szExeFile)) != wanted)
            continue;
        if (!wantedArguments.empty()) {
            const auto given = WindowsCommandLine::Split(CommandLineOf(entry.th32ProcessID));
            const bool all = std::all_of(
                wantedArguments.begin(), wantedArguments.end(), [&](const std::wstring& argument) {
                    return std::find(given.begin(), given.end(), argument) != given.end();
                });
            if (!all)
                continue;
        }
        found.push_back(static_cast<long>(entry.th32ProcessID));
    }
    CloseHandle(snapshot);
    return found;
}

std::string WindowsProcesses::ProcessImagePath(long pid) const {
    if (pid <= 0)
        return "";
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return "";
    const std::wstring image = ImagePathOf(process);
    CloseHandle(process);
    return Narrow(image);
}

void WindowsProcesses::WaitForProcess(long pid) const {
    if (pid <= 0)
        return;
    if (HANDLE child = ChildHandle(pid); child != nullptr) {
        WaitForSingleObject(child, INFINITE);
    } else if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
               process != nullptr) {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
    Collect(pid);
}

std::vector<std::string> WindowsProcesses::OwnEnvironment(const std::string& prefix) const {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr)
        return entries;
    const std::wstring wantedPrefix = Lower(Widen(prefix));
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        // "=C:=C:\..." entries are the per-drive folders, not variables.
        if (*entry == L'=')
            continue;
        if (Lower(std::wstring(entry).substr(0, wantedPrefix.size())) == wantedPrefix)
            entries.push_back(Narrow(entry));
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

void WindowsProcesses::SetOwnVariable(const std::string& name, const std::string& value) const {
    const std::wstring wideName = Widen(name);
    const std::wstring wideValue = Widen(value);
    SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
    // The C runtime keeps a copy that getenv reads.
    _wputenv_s(wideName.c_str(), wideValue.c_str());
}

bool WindowsProcesses::StandardErrorIsJournal() const {
    return false;
}

std::vector<std::string> WindowsProcesses::OpenFilesOfProcess(long pid) const {
    std::vector<std::string> files;
    const std::wstring image = Lower(BaseName(Widen(ProcessImagePath(pid))));
    if (image.empty())
        return files;
    for (const auto& root : ProfileRoots) {
        if (image != root.image)
            continue;
        const std::wstring base = root.roaming ? UserFolder(L"APPDATA", FOLDERID_RoamingAppData)
                                               : UserFolder(L"LOCALAPPDATA", FOLDERID_LocalAppData);
        if (base.empty())
            continue;
        std::error_code code;
        for (fs::directory_iterator it(fs::path(base) / root.folder, code), end; !code && it != end;
             it.increment(code)) {
            std::error_code fileCode;
            const fs::path marker = it->path() / root.marker;
            if (it->is_directory(fileCode) && fs::is_regular_file(marker, fileCode))
                files.push_back(Narrow(marker.wstring()));
        }
    }
    return files;
}

std::unique_ptr<IProcessEndWatch>
WindowsProcesses::WatchProcessEnd(long pid, std::function<void()> onEnd, std::string* error) const {
    return WindowsProcessEndWatch::Start(pid, std::move(onEnd), error);
}

std::vector<ProcessEntry> WindowsProcesses::ProcessesOfUser(const std::string& userSid) const {
    std::vector<ProcessEntry> found;
    PSID wanted = nullptr;
    const std::wstring wideSid = Widen(userSid);
    if (userSid.empty() || !ConvertStringSidToSidW(wideSid.c_str(), &wanted))
        return found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ProcessID == GetCurrentProcessId())
                continue;
            HANDLE process =
                OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
            if (process == nullptr)
                continue;
            HANDLE token = nullptr;
            bool theirs = false;
            if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
                const std::vector<BYTE> user = TokenUser(token);
                theirs = !user.empty() && EqualSid(const_cast<BYTE*>(user.data()), wanted);
                CloseHandle(token);
            }
            const std::wstring image = theirs ? ImagePathOf(process) : L"";
            CloseHandle(process);
            if (image.empty())
                continue;
            ProcessEntry listed;
            listed.pid = static_cast<long>(entry.th32ProcessID);
            listed.imagePath = Narrow(image);
            for (const auto& argument :
                 WindowsCommandLine::Split(CommandLineOf(entry.th32ProcessID)))
                listed.arguments.push_back(Narrow(argument));
            found.push_back(std::move(listed));
        }
        CloseHandle(snapshot);
    }
    LocalFree(wanted);
    return found;
}

bool WindowsProcesses::RefuseDebugging(std::string* error) const {
    // Our own user may only wait for us and ask our name: no debugging, no
    // reading or writing our memory, no new threads, no ending us. The
    // owner's implied right to change this list is taken away too.
    static const WellKnownSid system(WinLocalSystemSid);
    static const WellKnownSid administrators(WinBuiltinAdministratorsSid);
    static const WellKnownSid ownerRights(WinCreatorOwnerRightsSid);
    std::vector<BYTE> user = ProcessUser();
    if (user.empty() || !system.Valid() || !administrators.Valid() || !ownerRights.Valid()) {
        if (error)
            *error = "the accounts for the process's access list are unknown";
        return false;
    }
    const DWORD userRights = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
    AccessList list({{system.Get(), PROCESS_ALL_ACCESS},
                     {administrators.Get(), PROCESS_ALL_ACCESS},
                     {user.data(), userRights},
                     {ownerRights.Get(), userRights}});
    if (!list.Valid()) {
        if (error)
            *error = "the process's access list could not be built";
        return false;
    }
    const DWORD result =
        SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, list.Get(), nullptr);
    if (result == ERROR_SUCCESS)
        return true;
    if (error)
        *error = "SetSecurityInfo: " + Win32ErrorMessage(result);
    return false;
}

std::vector<std::string> WindowsProcesses::MappedFiles(long pid) const {
    constexpr std::size_t MaxFiles = 4096;
    std::vector<std::string> files;
    if (pid <= 0)
        return files;
    // A snapshot taken while the process loads a module may fail once.
    HANDLE snapshot = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 3 && snapshot == INVALID_HANDLE_VALUE; ++attempt)
        snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32,
                                            static_cast<DWORD>(pid));
    if (snapshot == INVALID_HANDLE_VALUE)
        return files;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Module32FirstW(snapshot, &entry); more && files.size() < MaxFiles;
         more = Module32NextW(snapshot, &entry)) {
        std::string path = Narrow(entry.szExePath);
        if (!path.empty() && std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(std::move(path));
    }
    CloseHandle(snapshot);
    return files;
}

} // namespace horalis::platform
