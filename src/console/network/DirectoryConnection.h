#pragma once

#include "console/network/DirectoryAccess.h"

#include <string>

typedef struct ldap LDAP;

namespace horalis {

// One connection to a directory server, bound as DirectoryAccess says, with
// the bounds every search of ours needs set on it: LDAP v3, referrals not
// chased, network and operation time-outs, and a cap on the size of each
// message the server sends. Closed (unbound) with the object.
class DirectoryConnection {
public:
    DirectoryConnection() = default;
    ~DirectoryConnection();
    DirectoryConnection(const DirectoryConnection&) = delete;
    DirectoryConnection& operator=(const DirectoryConnection&) = delete;

    // Largest message we accept from a server; a page of our searches is far
    // smaller, so a bigger announced size is an error, never an allocation.
    static constexpr int MaxMessageBytes = 8 * 1024 * 1024;

    // Connects to `serverUri` (see DirectoryServerUri; `host` is its host
    // part) and binds. The password goes out only over TLS (ldaps://, or
    // StartTLS) or to a server on this machine; otherwise this fails before
    // anything of it is sent. False with `error` (which never holds the
    // password).
    bool Open(const DirectoryAccess& access, const std::string& serverUri, const std::string& host,
              std::string& error);
    void Close();

    LDAP* Handle() const { return m_ldap; }
    bool Protected() const { return m_protected; }

    // "<what>: <the library's text>[ (<the server's message>)]", bounded.
    std::string ErrorText(const std::string& what, int code) const;

private:
    bool Initialise(const DirectoryAccess& access, const std::string& serverUri,
                    std::string& error);
    bool SetTlsOptions(const DirectoryAccess& access);
    bool StartTls(std::string& error);
    bool Bind(const DirectoryAccess& access, std::string& error);

    LDAP* m_ldap = nullptr;
    bool m_protected = false;
};

// Whether `host` is this machine by the rule of `access` (loopback unless
// its isLocalHost says otherwise).
bool IsLocalDirectoryHost(const DirectoryAccess& access, const std::string& host);

} // namespace horalis
