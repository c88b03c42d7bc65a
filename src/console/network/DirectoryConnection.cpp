#include "console/network/DirectoryConnection.h"

#include "platform/NetworkIdentity.h"

#include <ldap.h>

#include <sys/time.h>

namespace horalis {
namespace {

// Cap on the characters of a server's diagnostic message that CleanMessage keeps.
constexpr std::size_t MaxServerMessage = 200;

// A server's message, cut and stripped of control characters before it
// reaches one of our texts.
std::string CleanMessage(const char* message) {
    std::string text;
    // A null message gives empty text; characters below 0x20, such as newline or tab, become
    // spaces so a server cannot break our messages into lines, and the trailing spaces are trimmed
    // after, so a message of only "\r\n" ends empty and ErrorText adds no parentheses.
    for (const char* p = message; p && *p && text.size() < MaxServerMessage; ++p)
        text.push_back(static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Whole seconds only, with tv_usec left zero: 30 s gives {30, 0}.
timeval TimeValue(std::chrono::seconds value) {
    timeval result{};
    result.tv_sec = static_cast<time_t>(value.count());
    return result;
}

// SASL interaction callback that answers nothing, since EXTERNAL asks for no prompts.
int NoInteraction(LDAP*, unsigned, void*, void*) {
    return LDAP_SUCCESS;
}

} // namespace

// The isLocalHost seam replaces the whole rule; otherwise the literal "::1" is local, and any
// other host counts as local when ResolveHostToIP gives an address starting "127.".
bool IsLocalDirectoryHost(const DirectoryAccess& access, const std::string& host) {
    if (access.isLocalHost)
        return access.isLocalHost(host);
    if (host == "::1")
        return true;
    const std::string address = ResolveHostToIP(host);
    return address.rfind("127.", 0) == 0;
}

DirectoryConnection::~DirectoryConnection() {
    Close();
}

// Callable any number of times: the handle is unbound only when present, then cleared, so the
// destructor, Initialise and the failure paths of Open all rely on it.
void DirectoryConnection::Close() {
    if (m_ldap)
        ldap_unbind_ext_s(m_ldap, nullptr, nullptr);
    m_ldap = nullptr;
    m_protected = false;
}

// The server's diagnostic message is read from the handle, cleaned and freed with ldap_memfree; it
// is appended only when something is left after cleaning.
std::string DirectoryConnection::ErrorText(const std::string& what, int code) const {
    std::string text = what + ": " + ldap_err2string(code);
    char* message = nullptr;
    if (m_ldap && ldap_get_option(m_ldap, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message) == LDAP_SUCCESS &&
        message) {
        const std::string clean = CleanMessage(message);
        if (!clean.empty())
            text += " (" + clean + ")";
        ldap_memfree(message);
    }
    return text;
}

bool DirectoryConnection::Initialise(const DirectoryAccess& access, const std::string& serverUri,
                                     std::string& error) {
    // Dropping any previous handle first lets Open call this a second time for the clear fallback
    // after a failed StartTLS.
    Close();
    int code = ldap_initialize(&m_ldap, serverUri.c_str());
    if (code != LDAP_SUCCESS) {
        // Reset so that Close never unbinds a handle that ldap_initialize did not complete.
        m_ldap = nullptr;
        error = "Cannot use the directory server " + serverUri + ": " + ldap_err2string(code);
        return false;
    }
    const int version = LDAP_VERSION3;
    const timeval network = TimeValue(access.networkTimeout);
    // Page limit plus network time-out, e.g. 30 + 10 = 40 s, so the client waits longer than the
    // server may spend on a page and the server's own time-limit answer can arrive first.
    const timeval operation = TimeValue(access.pageTimeLimit + access.networkTimeout);
    const int timeLimit = static_cast<int>(access.pageTimeLimit.count());
    Sockbuf* socket = nullptr;
    // MaxMessageBytes, 8 MiB, is set on the socket buffer so liblber refuses any larger incoming
    // message.
    ber_len_t maxIncoming = MaxMessageBytes;
    // The calls are chained with &&, so the first failure skips the rest and leaves set false.
    const bool set =
        ldap_set_option(m_ldap, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
        // A referral could lead anywhere, back to us included: never chased.
        ldap_set_option(m_ldap, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS &&
        ldap_set_option(m_ldap, LDAP_OPT_NETWORK_TIMEOUT, &network) == LDAP_OPT_SUCCESS &&
        ldap_set_option(m_ldap, LDAP_OPT_TIMEOUT, &operation) == LDAP_OPT_SUCCESS &&
        ldap_set_option(m_ldap, LDAP_OPT_TIMELIMIT, &timeLimit) == LDAP_OPT_SUCCESS &&
        ldap_get_option(m_ldap, LDAP_OPT_SOCKBUF, &socket) == LDAP_OPT_SUCCESS && socket &&
        ber_sockbuf_ctrl(socket, LBER_SB_OPT_SET_MAX_INCOMING, &maxIncoming) == 1;
    if (!set || !SetTlsOptions(access)) {
        error = "Cannot set the options of the directory connection.";
        Close();
        return false;
    }
    m_protected = serverUri.rfind("ldaps://", 0) == 0;
    return true;
}

bool DirectoryConnection::SetTlsOptions(const DirectoryAccess& access) {
    // TLS without a checked certificate would protect nothing: demanded
    // whatever the machine's LDAP configuration says.
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    if (ldap_set_option(m_ldap, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS)
        return false;
    if (!access.tlsCaFile.empty() && ldap_set_option(m_ldap, LDAP_OPT_X_TLS_CACERTFILE,
                                                     access.tlsCaFile.c_str()) != LDAP_OPT_SUCCESS)
        return false;
    // Asks libldap for a new client TLS context (0 means client), so the certificate demand and CA
    // file set just before take effect on this handle.
    const int server = 0;
    return ldap_set_option(m_ldap, LDAP_OPT_X_TLS_NEWCTX, &server) == LDAP_OPT_SUCCESS;
}

// On failure m_protected stays as it was, and Open decides whether to go on in the clear.
bool DirectoryConnection::StartTls(std::string& error) {
    const int code = ldap_start_tls_s(m_ldap, nullptr, nullptr);
    if (code == LDAP_SUCCESS) {
        m_protected = true;
        return true;
    }
    error = ErrorText("StartTLS failed", code);
    return false;
}

bool DirectoryConnection::Bind(const DirectoryAccess& access, std::string& error) {
    int code = LDAP_SUCCESS;
    if (access.saslExternal) {
        // EXTERNAL asks nothing of us: the identity is the connection's (the
        // local socket's peer, or the TLS client certificate).
        code = ldap_sasl_interactive_bind_s(m_ldap, nullptr, "EXTERNAL", nullptr, nullptr,
                                            LDAP_SASL_QUIET, NoInteraction, nullptr);
        if (code != LDAP_SUCCESS) {
            error = ErrorText("The directory refused the SASL EXTERNAL bind", code);
            return false;
        }
        return true;
    }
    if (access.login.empty())
        return true; // anonymous: LDAP v3 needs no bind at all
    // A simple bind with a name and no password is an unauthenticated bind,
    // which many servers take as anonymous without a word: never sent.
    if (access.password.empty()) {
        error = "No password is set for the directory login \"" + access.login + "\".";
        return false;
    }
    // The berval points into the password string without copying it; the bind is synchronous, so
    // the string outlives its use.
    berval password{static_cast<ber_len_t>(access.password.size()),
                    const_cast<char*>(access.password.data())};
    code = ldap_sasl_bind_s(m_ldap, access.login.c_str(), LDAP_SASL_SIMPLE, &password, nullptr,
                            nullptr, nullptr);
    if (code != LDAP_SUCCESS) {
        error = ErrorText("The directory refused the login \"" + access.login + "\"", code);
        return false;
    }
    return true;
}

bool DirectoryConnection::Open(const DirectoryAccess& access, const std::string& serverUri,
                               const std::string& host, std::string& error) {
    const bool local = serverUri.rfind("ldapi://", 0) == 0 || IsLocalDirectoryHost(access, host);
    const bool sendsPassword = !access.saslExternal && !access.login.empty();
    const bool tlsUri = serverUri.rfind("ldaps://", 0) == 0;
    // The refusal names the login and the URI but never the password.
    const std::string refusal = "The password for \"" + access.login + "\" is not sent to " +
                                serverUri +
                                ": the connection is not protected and the server is not on "
                                "this machine. Use ldaps:// or a server that offers StartTLS.";
    if (sendsPassword && !local && !tlsUri && !access.startTls) {
        error = refusal;
        return false;
    }
    if (!Initialise(access, serverUri, error))
        return false;
    if (!tlsUri && access.startTls && serverUri.rfind("ldap://", 0) == 0) {
        std::string tlsError;
        if (!StartTls(tlsError)) {
            // A password bound for another machine is never sent in the clear: the StartTLS reason
            // is added to the refusal and the connection is closed.
            if (sendsPassword && !local) {
                error = refusal + " (" + tlsError + ")";
                Close();
                return false;
            }
            // A failed StartTLS can leave the connection unusable: start
            // afresh in the clear, which is acceptable here.
            if (!Initialise(access, serverUri, error))
                return false;
        }
    }
    // A refused bind closes the handle, so no connected but unbound session stays behind.
    if (!Bind(access, error)) {
        Close();
        return false;
    }
    return true;
}

} // namespace horalis
