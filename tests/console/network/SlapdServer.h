#pragma once

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <cstdint>
#include <string>

namespace horalis::test {

// A real slapd for one test fixture: its own folder, its own port on
// 127.0.0.1, a small schema with the directory's own attribute OIDs, and the
// entries the test gives as LDIF under Suffix. Stopped by its PID when the
// object goes.
class SlapdServer {
public:
    static constexpr const char* Suffix = "dc=horalis,dc=test";
    static constexpr const char* AdminDn = "cn=admin,dc=horalis,dc=test";
    static constexpr const char* AdminPassword = "admin-pass-7";

    struct Options {
        // Publish "defaultNamingContext" in the root DSE (our servers do).
        bool defaultNamingContext = true;
        // Refuse anonymous binds and operations.
        bool refuseAnonymous = false;
        // Listen on a local socket in the server's folder too (ldapi://).
        bool localSocket = false;
        // Offer StartTLS with a certificate for 127.0.0.1 of an authority
        // of its own (CaFile()).
        bool tls = false;
    };

    // Why slapd cannot run here ("" when it can): the tests skip then.
    static std::string Missing();

    SlapdServer() = default;
    ~SlapdServer();
    SlapdServer(const SlapdServer&) = delete;
    SlapdServer& operator=(const SlapdServer&) = delete;

    // Builds the database from `entries` (LDIF, the suffix's entry is added
    // first) and starts the server; false with `error` when it did not come
    // up.
    bool Start(const std::string& entries, const Options& options, std::string& error);
    void Stop();

    std::uint16_t Port() const { return m_port; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Uri() const { return "ldap://" + Server(); }
    // The local socket's address (Options::localSocket), path escaped.
    std::string SocketUri() const;
    // The authority that signed the server's certificate (Options::tls).
    std::string CaFile() const { return m_folder.File("ca.pem"); }
    // What slapd logged (operations: binds, searches).
    std::string Log() const;

private:
    bool Prepare(const std::string& entries, const Options& options, std::string& error);
    bool MakeCertificates(std::string& error);

    TempFolder m_folder{"horalis-slapd"};
    BackgroundProcess m_process;
    std::uint16_t m_port = 0;
    bool m_localSocket = false;
};

// LDIF value line of bytes that may be binary ("name:: base64").
std::string LdifBinary(const std::string& attribute, const std::string& bytes);

} // namespace horalis::test
