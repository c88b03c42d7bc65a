#include "platform/windows/SessionToken.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <userenv.h>
#include <wtsapi32.h>

namespace horalis::platform {

SessionToken::~SessionToken() {
    if (m_token != nullptr)
        CloseHandle(m_token);
}

bool SessionToken::Open(unsigned long sessionId, unsigned long& error) {
    HANDLE token = nullptr;
    if (WTSQueryUserToken(sessionId, &token)) {
        m_token = token;
        return true;
    }
    error = GetLastError();
    // Not SYSTEM: only our own session's user is ours to give, and that is us.
    DWORD ownSession = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &ownSession) || ownSession != sessionId)
        return false;
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY,
                          &own)) {
        error = GetLastError();
        return false;
    }
    const BOOL duplicated = DuplicateTokenEx(own, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                             TokenPrimary, &token);
    if (!duplicated)
        error = GetLastError();
    CloseHandle(own);
    if (!duplicated)
        return false;
    m_token = token;
    return true;
}

std::vector<std::string> SessionToken::Environment() const {
    std::vector<std::string> entries;
    void* block = nullptr;
    if (m_token == nullptr || !CreateEnvironmentBlock(&block, m_token, FALSE))
        return entries;
    for (const wchar_t* entry = static_cast<const wchar_t*>(block); *entry != L'\0';
         entry += wcslen(entry) + 1)
        entries.push_back(Narrow(entry));
    DestroyEnvironmentBlock(block);
    return entries;
}

std::string SessionToken::ProfileFolder() const {
    if (m_token == nullptr)
        return "";
    DWORD size = 0;
    GetUserProfileDirectoryW(m_token, nullptr, &size);
    if (size == 0)
        return "";
    std::wstring folder(size, L'\0');
    if (!GetUserProfileDirectoryW(m_token, folder.data(), &size))
        return "";
    folder.resize(wcslen(folder.c_str()));
    return Narrow(folder);
}

} // namespace horalis::platform
