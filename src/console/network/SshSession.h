#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct ssh_session_struct;
struct sftp_session_struct;

namespace horalis {

class TConsoleKeyPair;
class TKnownHosts;

// Asks the administrator for the password of `user` on `host` at the moment
// it is needed; false when none is given. The text is used once and wiped.
using TPasswordPrompt =
    std::function<bool(const std::string& user, const std::string& host, std::string& password)>;

// How the console reaches PCs over SSH.
struct TSshOptions {
    std::string user = "root";
    std::uint16_t port = 22;
    // Each of connecting, the key exchange, each authentication step and
    // each SFTP request.
    std::chrono::milliseconds stepLimit{8000};
    // A remote command from start to exit.
    std::chrono::milliseconds commandLimit{30000};
    // What a remote command may print before it is cut off.
    std::size_t maxOutput = 64 * 1024;
};

// One SSH connection to a PC: its host key checked against the console's
// own record, logged in with the console's key or a password asked for at
// the moment, then fixed commands and SFTP writes, each bounded in time and
// ended early when the job is ended. One thread at a time.
class TSshSession {
public:
    enum class Failure { None, Unreachable, HostKeyChanged, AuthRefused, Aborted, Failed };

    TSshSession(TSshOptions options, TKnownHosts& knownHosts, TConsoleKeyPair& keyPair,
                TPasswordPrompt passwordPrompt, std::function<bool()> aborted);
    ~TSshSession();
    TSshSession(const TSshSession&) = delete;
    TSshSession& operator=(const TSshSession&) = delete;

    // Connects and logs in; false with LastError.
    bool Connect(const std::string& host);
    // True when the login took a password (the console's key is not yet
    // listed on the PC).
    bool UsedPassword() const { return m_usedPassword; }

    // Runs `command` (fixed text and ShellQuote'd words only), feeding it
    // `input`; its standard output (bounded) and exit status. False when it
    // could not run to its end in time; LastError says why.
    bool Run(const std::string& command, std::string& output, int& exitStatus,
             std::string_view input = {});
    // Writes the local file to `remoteFile` over SFTP with `mode`. A copy
    // that fails is removed again where the connection still allows it.
    bool Upload(const std::string& localFile, const std::string& remoteFile, unsigned mode);

    Failure LastFailure() const { return m_failure; }
    const std::string& LastError() const { return m_lastError; }
    const std::string& Host() const { return m_host; }

private:
    bool Handshake();
    bool VerifyHostKey();
    bool Authenticate();
    bool OpenSftp();
    bool Fail(Failure failure, std::string text);
    std::string SessionError() const;
    bool Aborted() const { return m_aborted && m_aborted(); }

    TSshOptions m_options;
    TKnownHosts& m_knownHosts;
    TConsoleKeyPair& m_keyPair;
    TPasswordPrompt m_passwordPrompt;
    std::function<bool()> m_aborted;
    ssh_session_struct* m_session = nullptr;
    sftp_session_struct* m_sftp = nullptr;
    std::string m_host;
    bool m_usedPassword = false;
    Failure m_failure = Failure::None;
    std::string m_lastError;
};

} // namespace horalis
