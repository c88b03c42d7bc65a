/*
 * Reads who is logged on at the physical console through the terminal services API. It looks up
 * that user's account SID, finds the explorer.exe process in the session, and reads the profile
 * folder and environment from the session token. ActiveDesktopSession gathers all of this, and the
 * other lookups reuse it or its helpers. Each query gives an empty result or false when nobody is
 * at the console.
 */
#include "platform/windows/WindowsSessions.h"

#include "platform/Processes.h"

#include "platform/windows/SessionToken.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <sddl.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

#include <vector>

namespace horalis::platform {
namespace {

// Returns "" when the query fails. Otherwise it copies the text and frees the buffer WTS
// allocated.
std::wstring SessionText(DWORD sessionId, WTS_INFO_CLASS what) {
    wchar_t* text = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, sessionId, what, &text, &bytes) ||
        text == nullptr)
        return L"";
    std::wstring result = text;
    WTSFreeMemory(text);
    return result;
}

// The SID of "DOMAIN\user" as text; "" when the account is unknown.
std::string AccountSid(const std::wstring& account) {
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use{};
    // The first call passes no buffers and only reports the sizes needed. A size of 0 means the
    // account is unknown.
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0)
        return "";
    std::vector<unsigned char> sid(sidSize);
    // One extra character is kept spare beyond the reported domain length.
    std::wstring domain(domainSize + 1, L'\0');
    if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(),
                            &domainSize, &use))
        return "";
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text))
        return "";
    std::string result = Narrow(text);
    LocalFree(text);
    return result;
}

// The user's shell (explorer.exe) in the session; 0 when it does not run.
long ShellIn(DWORD sessionId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    long found = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // Stops at the first explorer.exe whose session matches. Processes whose session cannot be
    // read are skipped.
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0;
         more = Process32NextW(snapshot, &entry)) {
        DWORD session = 0;
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0 &&
            ProcessIdToSessionId(entry.th32ProcessID, &session) && session == sessionId)
            found = static_cast<long>(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

} // namespace

// Fails with a reason when no session is attached, nobody is logged on, or the account's SID
// cannot be found. A session token that cannot be opened still returns true, with home and
// environment left empty.
bool WindowsSessions::ActiveDesktopSession(DesktopSession& session, std::string* why) const {
    const DWORD id = WTSGetActiveConsoleSessionId();
    if (id == 0xFFFFFFFF) {
        if (why != nullptr)
            *why = "no session is attached to the console";
        return false;
    }
    const std::wstring user = SessionText(id, WTSUserName);
    if (user.empty()) {
        if (why != nullptr)
            *why = "nobody is logged on at the console (session " + std::to_string(id) + ")";
        return false;
    }
    const std::wstring domain = SessionText(id, WTSDomainName);
    DesktopSession found;
    found.source = "wts";
    found.userName = Narrow(user);
    found.sessionId = static_cast<long>(id);
    // A session without a domain name is looked up by user name alone.
    found.sid = AccountSid(domain.empty() ? user : domain + L"\\" + user);
    if (found.sid.empty()) {
        if (why != nullptr)
            *why = "unknown account " + Narrow(domain) + "\\" + found.userName;
        return false;
    }
    found.leaderPid = ShellIn(id);
    // What a program of the user's needs; the service gets it as SYSTEM.
    SessionToken token;
    unsigned long error = 0;
    if (token.Open(id, error)) {
        found.home = token.ProfileFolder();
        found.environment = token.Environment();
    }
    session = std::move(found);
    return true;
}

// Needs both a logged-on console user and a running explorer.exe in that session. The image path
// comes from the process id.
bool WindowsSessions::FindShellProcess(ShellProcess& shell) const {
    const DWORD id = WTSGetActiveConsoleSessionId();
    if (id == 0xFFFFFFFF || SessionText(id, WTSUserName).empty())
        return false;
    const long pid = ShellIn(id);
    if (pid == 0)
        return false;
    shell.pid = pid;
    shell.imagePath = Processes().ProcessImagePath(pid);
    return true;
}

std::string WindowsSessions::GetShellUserSID() const {
    DesktopSession session;
    if (!ActiveDesktopSession(session, nullptr))
        return "";
    return session.sid;
}

// Rejects an empty SID or one over 256 characters. It returns only the account name, without its
// domain, or "" when the SID cannot be parsed or resolved.
std::string WindowsSessions::SIDToAccountName(const std::string& sid) const {
    if (sid.empty() || sid.size() > 256)
        return "";
    PSID binary = nullptr;
    if (!ConvertStringSidToSidW(Widen(sid).c_str(), &binary))
        return "";
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    const bool found =
        LookupAccountSidW(nullptr, binary, name, &nameSize, domain, &domainSize, &use);
    LocalFree(binary);
    return found ? Narrow(name) : "";
}

} // namespace horalis::platform
