#pragma once

#include <windows.h>

#include <accctrl.h>

#include <memory>
#include <string>
#include <vector>

namespace horalis::platform {

// A well-known account or group (the system, the administrators, ...) as a SID.
class WellKnownSid {
public:
    explicit WellKnownSid(WELL_KNOWN_SID_TYPE type);
    PSID Get() const { return m_sid.empty() ? nullptr : const_cast<BYTE*>(m_sid.data()); }
    bool Valid() const { return !m_sid.empty(); }

private:
    std::vector<BYTE> m_sid;
};

// An access list of allowing entries only, built once and owned here.
class AccessList {
public:
    struct Entry {
        PSID sid;
        DWORD rights;
        DWORD inheritance = NO_INHERITANCE;
    };
    explicit AccessList(const std::vector<Entry>& entries);
    ~AccessList();
    AccessList(const AccessList&) = delete;
    AccessList& operator=(const AccessList&) = delete;

    PACL Get() const { return m_acl; }
    bool Valid() const { return m_acl != nullptr; }

private:
    PACL m_acl = nullptr;
};

// Security attributes whose descriptor carries `list` (kept alive by the caller).
class SecurityAttributes {
public:
    explicit SecurityAttributes(const AccessList& list);
    SECURITY_ATTRIBUTES* Get() { return m_valid ? &m_attributes : nullptr; }

private:
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
    bool m_valid = false;
};

// The user account of `token` (a process or thread token) as a SID.
std::vector<BYTE> TokenUser(HANDLE token);
// The account this process runs as.
std::vector<BYTE> ProcessUser();
// True when `token` is the system account's or holds the administrators group
// (an impersonation token, as a pipe server gets from its client).
bool TokenIsPrivileged(HANDLE token);

} // namespace horalis::platform
