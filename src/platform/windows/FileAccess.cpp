#include "platform/windows/FileAccess.h"

#include "platform/windows/AccessList.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <aclapi.h>

#include <vector>

namespace horalis::platform {

namespace {

// A handle on the file itself, never on what a link points to.
class FileHandle {
public:
    FileHandle(const std::string& path, DWORD access) {
        m_handle = CreateFileW(Widen(path).c_str(), access,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        if (m_handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(m_handle, &info)) {
            m_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            m_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            m_known = true;
        }
    }
    ~FileHandle() {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Open, known, and no link.
    bool Usable() const { return m_known && !m_link; }
    bool Folder() const { return m_folder; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_known = false;
    bool m_folder = false;
    bool m_link = false;
};

// The owner and access list of a file, read through its handle.
struct FileSecurity {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool ok = false;

    FileSecurity(HANDLE file, SECURITY_INFORMATION what) {
        ok = GetSecurityInfo(file, SE_FILE_OBJECT, what, &owner, nullptr, &dacl, nullptr,
                             &descriptor) == ERROR_SUCCESS;
    }
    ~FileSecurity() {
        if (descriptor != nullptr)
            LocalFree(descriptor);
    }
    FileSecurity(const FileSecurity&) = delete;
    FileSecurity& operator=(const FileSecurity&) = delete;
};

bool SameSid(PSID a, const std::vector<BYTE>& b) {
    return a != nullptr && !b.empty() && EqualSid(a, const_cast<BYTE*>(b.data()));
}

void EnablePrivilege(const wchar_t* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

constexpr DWORD ReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

} // namespace

bool AclLetsOthersRead(const std::string& path) {
    const FileHandle file(path, READ_CONTROL);
    if (!file.Usable())
        return false;
    const FileSecurity security(file.Get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    if (!security.ok)
        return false;
    if (security.dacl == nullptr)
        return true;
    static const WellKnownSid system(WinLocalSystemSid);
    static const WellKnownSid administrators(WinBuiltinAdministratorsSid);
    const std::vector<BYTE> self = ProcessUser();
    for (DWORD i = 0; i < security.dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(security.dacl, i, &entry))
            continue;
        const auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & ReadRights) == 0)
            continue;
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((security.owner != nullptr && EqualSid(sid, security.owner)) ||
            EqualSid(sid, system.Get()) || EqualSid(sid, administrators.Get()) ||
            SameSid(sid, self))
            continue;
        return true;
    }
    return false;
}

bool MakeOwnedByProcessAccount(const std::string& path) {
    std::vector<BYTE> self = ProcessUser();
    if (self.empty())
        return false;
    {
        const FileHandle file(path, READ_CONTROL);
        if (!file.Usable())
            return false;
        const FileSecurity security(file.Get(), OWNER_SECURITY_INFORMATION);
        if (security.ok && SameSid(security.owner, self))
            return true;
    }
    // Taking a file someone else owns needs these; the system account has them.
    EnablePrivilege(SE_TAKE_OWNERSHIP_NAME);
    EnablePrivilege(SE_RESTORE_NAME);
    const FileHandle file(path, READ_CONTROL | WRITE_OWNER);
    if (!file.Usable() || SetSecurityInfo(file.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                          self.data(), nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    const FileSecurity security(file.Get(), OWNER_SECURITY_INFORMATION);
    return security.ok && SameSid(security.owner, self);
}

namespace {

enum class UserAccess { None, Read, ReadWrite };

// Replaces the access list: the system, the administrators and this
// process's account full control, the users as asked; nothing inherited.
bool ReplaceAccessList(const std::string& path, UserAccess userAccess) {
    const FileHandle file(path, READ_CONTROL | WRITE_DAC);
    if (!file.Usable())
        return false;
    static const WellKnownSid system(WinLocalSystemSid);
    static const WellKnownSid administrators(WinBuiltinAdministratorsSid);
    static const WellKnownSid users(WinBuiltinUsersSid);
    std::vector<BYTE> self = ProcessUser();
    const DWORD inheritance = file.Folder() ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    DWORD userRights = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    if (userAccess == UserAccess::ReadWrite && !file.Folder())
        userRights |= FILE_GENERIC_WRITE;
    std::vector<AccessList::Entry> entries = {{system.Get(), FILE_ALL_ACCESS, inheritance},
                                              {administrators.Get(), FILE_ALL_ACCESS, inheritance}};
    if (userAccess != UserAccess::None)
        entries.push_back({users.Get(), userRights, inheritance});
    // The agent run by hand, outside the system account, keeps its own file.
    if (!self.empty() && !EqualSid(self.data(), system.Get()))
        entries.push_back({self.data(), FILE_ALL_ACCESS, inheritance});
    const AccessList list(entries);
    return list.Valid() &&
           SetSecurityInfo(file.Get(), SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, list.Get(), nullptr) == ERROR_SUCCESS;
}

} // namespace

bool SetEveryoneAccess(const std::string& path, bool usersMayWrite) {
    return ReplaceAccessList(path, usersMayWrite ? UserAccess::ReadWrite : UserAccess::Read);
}

bool SetPrivateAccess(const std::string& path) {
    return ReplaceAccessList(path, UserAccess::None);
}

} // namespace horalis::platform
