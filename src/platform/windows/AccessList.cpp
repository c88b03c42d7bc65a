#include "platform/windows/AccessList.h"

#include <aclapi.h>

namespace horalis::platform {

WellKnownSid::WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    m_sid.resize(size);
    if (!CreateWellKnownSid(type, nullptr, m_sid.data(), &size))
        m_sid.clear();
    else
        m_sid.resize(size);
}

AccessList::AccessList(const std::vector<Entry>& entries) {
    std::vector<EXPLICIT_ACCESSW> access;
    for (const auto& entry : entries) {
        if (entry.sid == nullptr)
            return;
        EXPLICIT_ACCESSW item{};
        item.grfAccessPermissions = entry.rights;
        item.grfAccessMode = SET_ACCESS;
        item.grfInheritance = entry.inheritance;
        item.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        item.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        item.Trustee.ptstrName = static_cast<LPWSTR>(entry.sid);
        access.push_back(item);
    }
    if (SetEntriesInAclW(static_cast<ULONG>(access.size()), access.data(), nullptr, &m_acl) !=
        ERROR_SUCCESS)
        m_acl = nullptr;
}

AccessList::~AccessList() {
    if (m_acl != nullptr)
        LocalFree(m_acl);
}

SecurityAttributes::SecurityAttributes(const AccessList& list) {
    m_valid = list.Valid() &&
              InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&m_descriptor, TRUE, list.Get(), FALSE) &&
              SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
}

std::vector<BYTE> TokenUser(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const DWORD length = GetLengthSid(sid);
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + length);
}

std::vector<BYTE> ProcessUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::vector<BYTE> sid = TokenUser(token);
    CloseHandle(token);
    return sid;
}

bool TokenIsPrivileged(HANDLE token) {
    static const WellKnownSid system(WinLocalSystemSid);
    static const WellKnownSid administrators(WinBuiltinAdministratorsSid);
    std::vector<BYTE> user = TokenUser(token);
    if (!user.empty() && system.Valid() && EqualSid(user.data(), system.Get()))
        return true;
    BOOL member = FALSE;
    return administrators.Valid() && CheckTokenMembership(token, administrators.Get(), &member) &&
           member;
}

} // namespace horalis::platform
