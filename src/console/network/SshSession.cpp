/*
 * Wraps one libssh connection to a PC. Connect sets the options, runs a non-blocking handshake,
 * checks the host key against the known-hosts store, and logs in by the console's key and then, if
 * that is refused, by a prompted password. Run then executes single commands within a deadline and
 * an output cap, and Upload copies files over an SFTP channel that is opened on first use. Every
 * failure goes through Fail, which sets the kind and message read back through LastFailure and
 * LastError; a successful Run resets the kind to None. Each wait checks the aborted callback, so
 * ending a job interrupts a slow step.
 */
#include "console/network/SshSession.h"

#include "console/network/ConsoleKeyPair.h"
#include "console/network/KnownHosts.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <poll.h>
#include <string.h>

#include <fstream>
#include <thread>
#include <vector>

namespace horalis {
namespace {

using Clock = std::chrono::steady_clock;

// How long one read waits before the deadline and the job's end are looked
// at again.
constexpr int ReadSliceMs = 100;
// Upload moves files in 32 KiB pieces, and error texts are cut to 512 bytes.
constexpr std::size_t CopyChunk = 32 * 1024;
constexpr std::size_t MaxErrorText = 512;

std::string HostId(const std::string& host, std::uint16_t port) {
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// explicit_bzero is not removed as a dead store, so the password bytes are really zeroed before
// the string is cleared.
void Wipe(std::string& secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// Drops trailing blanks and line ends, then cuts the text to MaxErrorText; text that holds only
// these gives an empty string.
std::string TrimmedLine(std::string text) {
    const auto end = text.find_last_not_of(" \r\n\t");
    text.erase(end == std::string::npos ? 0 : end + 1);
    if (text.size() > MaxErrorText)
        text.resize(MaxErrorText);
    return text;
}

} // namespace

TSshSession::TSshSession(TSshOptions options, TKnownHosts& knownHosts, TConsoleKeyPair& keyPair,
                         TPasswordPrompt passwordPrompt, std::function<bool()> aborted)
    : m_options(std::move(options)), m_knownHosts(knownHosts), m_keyPair(keyPair),
      m_passwordPrompt(std::move(passwordPrompt)), m_aborted(std::move(aborted)) {}

TSshSession::~TSshSession() {
    // The SFTP handle is freed before the session it runs on.
    if (m_sftp != nullptr)
        sftp_free(m_sftp);
    if (m_session != nullptr) {
        if (ssh_is_connected(m_session))
            ssh_disconnect(m_session);
        ssh_free(m_session);
    }
}

// Records the failure kind and message and returns false, so callers can write return Fail(...).
bool TSshSession::Fail(Failure failure, std::string text) {
    m_failure = failure;
    m_lastError = std::move(text);
    return false;
}

std::string TSshSession::SessionError() const {
    return m_session != nullptr ? TrimmedLine(ssh_get_error(m_session)) : std::string();
}

bool TSshSession::Connect(const std::string& host) {
    m_host = host;
    m_session = ssh_new();
    if (m_session == nullptr)
        return Fail(Failure::Failed, "cannot create an SSH session");
    // The step limit in milliseconds is split for libssh into seconds and microseconds: 2500 ms
    // becomes 2 s and 500000 µs.
    const int port = m_options.port;
    const long seconds = static_cast<long>(m_options.stepLimit.count() / 1000);
    const long micros = static_cast<long>((m_options.stepLimit.count() % 1000) * 1000);
    const int noDelay = 1;
    const int noConfig = 0;
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_session, SSH_OPTIONS_USER, m_options.user.c_str());
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
    ssh_options_set(m_session, SSH_OPTIONS_NODELAY, &noDelay);
    // Only what the console decides: no user's ~/.ssh/config, no agent.
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
    if (!Handshake())
        return false;
    // The host key is checked before authentication, so no password is sent to a PC whose key has
    // changed.
    return VerifyHostKey() && Authenticate();
}

// The connection and key exchange without blocking, so that the job's end is
// noticed while a PC is slow to answer (or never does), not only afterwards.
bool TSshSession::Handshake() {
    const auto deadline = Clock::now() + m_options.stepLimit;
    const auto unreachable = [this](const std::string& why) {
        return Fail(Failure::Unreachable, "cannot reach PC over SSH (" + m_host + " port " +
                                              std::to_string(m_options.port) + ": " + why + ")");
    };
    // In non-blocking mode ssh_connect returns SSH_AGAIN until the exchange needs no more bytes,
    // so it is called again after each wait.
    ssh_set_blocking(m_session, 0);
    int result = SSH_AGAIN;
    while (true) {
        if (Aborted())
            return Fail(Failure::Aborted, "the job was ended");
        result = ssh_connect(m_session);
        if (result != SSH_AGAIN)
            break;
        if (Clock::now() > deadline)
            return unreachable("no answer within " +
                               std::to_string(m_options.stepLimit.count() / 1000) + " s");
        // Wake for the PC's next bytes, or after a slice to ask again.
        pollfd fd{ssh_get_fd(m_session), POLLIN, 0};
        if (fd.fd >= 0)
            ::poll(&fd, 1, ReadSliceMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ReadSliceMs));
    }
    // Blocking mode is restored, so the later login, exec and SFTP calls wait for their answers.
    ssh_set_blocking(m_session, 1);
    if (result != SSH_OK)
        return unreachable(SessionError());
    return true;
}

// Exports the key as base64 with its type name and asks the known-hosts store. A known key passes,
// a changed key is refused, and a new key is recorded and then passes. A failure to record the key
// is also reported as HostKeyChanged, which stops the login.
bool TSshSession::VerifyHostKey() {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK || key == nullptr)
        return Fail(Failure::Failed, "the PC " + m_host + " offered no SSH host key");
    char* base64 = nullptr;
    const int exported = ssh_pki_export_pubkey_base64(key, &base64);
    const std::string type = ssh_key_type_to_char(ssh_key_type(key));
    ssh_key_free(key);
    if (exported != SSH_OK || base64 == nullptr)
        return Fail(Failure::Failed, "the SSH host key of " + m_host + " cannot be read");
    const std::string keyText = base64;
    ssh_string_free_char(base64);

    const std::string id = HostId(m_host, m_options.port);
    switch (m_knownHosts.Check(id, type, keyText)) {
    case TKnownHosts::Verdict::Known:
        return true;
    case TKnownHosts::Verdict::Changed:
        return Fail(Failure::HostKeyChanged,
                    "the SSH host key of " + id +
                        " has changed since the console first reached it; refused. If the PC "
                        "was set up again, remove its line from " +
                        m_knownHosts.FileName());
    case TKnownHosts::Verdict::New:
        break;
    }
    std::string error;
    if (!m_knownHosts.Record(id, type, keyText, &error))
        return Fail(Failure::HostKeyChanged,
                    "cannot record the SSH host key of " + id + ": " + error);
    return true;
}

// Uses the console's key first if it exists or can be created. A denied result falls through to
// the password prompt, but SSH_AUTH_ERROR ends the login. The password is wiped on every path, and
// m_usedPassword tells the host to store the console's key afterwards.
bool TSshSession::Authenticate() {
    const std::string& user = m_options.user;
    std::string keyError;
    if (m_keyPair.Ensure(&keyError)) {
        const int result = ssh_userauth_publickey(m_session, nullptr, m_keyPair.PrivateKey());
        if (result == SSH_AUTH_SUCCESS)
            return true;
        if (result == SSH_AUTH_ERROR)
            return Fail(Failure::Failed, "SSH login to " + m_host + " failed: " + SessionError());
    }
    if (Aborted())
        return Fail(Failure::Aborted, "the job was ended");
    std::string password;
    if (!m_passwordPrompt || !m_passwordPrompt(user, m_host, password)) {
        Wipe(password);
        return Fail(Failure::AuthRefused,
                    "SSH login refused for user " + user + " on " + m_host +
                        ": the console's key is not accepted there and no password was given" +
                        (keyError.empty() ? "" : " (" + keyError + ")"));
    }
    const int result = ssh_userauth_password(m_session, nullptr, password.c_str());
    Wipe(password);
    if (result == SSH_AUTH_SUCCESS) {
        m_usedPassword = true;
        return true;
    }
    if (result == SSH_AUTH_ERROR)
        return Fail(Failure::Failed, "SSH login to " + m_host + " failed: " + SessionError());
    return Fail(Failure::AuthRefused,
                "SSH login refused for user " + user + " on " + m_host + ": wrong password");
}

// Runs one command on a new channel, which the guard closes and frees on every return. EOF is sent
// after any input so that a command reading standard input does not wait for more. Output is then
// read in 100 ms slices until the remote EOF, with the abort and the deadline checked on each
// turn.
bool TSshSession::Run(const std::string& command, std::string& output, int& exitStatus,
                      std::string_view input) {
    output.clear();
    exitStatus = -1;
    ssh_channel channel = ssh_channel_new(m_session);
    if (channel == nullptr)
        return Fail(Failure::Failed, "cannot open an SSH channel to " + m_host);
    struct ChannelGuard {
        ssh_channel channel;
        ~ChannelGuard() {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
        }
    } guard{channel};
    if (ssh_channel_open_session(channel) != SSH_OK ||
        ssh_channel_request_exec(channel, command.c_str()) != SSH_OK)
        return Fail(Failure::Failed, "cannot run a command on " + m_host + ": " + SessionError());
    if (!input.empty() &&
        ssh_channel_write(channel, input.data(), static_cast<std::uint32_t>(input.size())) < 0)
        return Fail(Failure::Failed, "cannot feed a command on " + m_host + ": " + SessionError());
    ssh_channel_send_eof(channel);

    const auto deadline = Clock::now() + m_options.commandLimit;
    std::string errors;
    std::vector<char> buffer(16 * 1024);
    while (!ssh_channel_is_eof(channel)) {
        if (Aborted())
            return Fail(Failure::Aborted, "the job was ended");
        if (Clock::now() > deadline)
            return Fail(Failure::Failed, "a command on " + m_host + " did not end within " +
                                             std::to_string(m_options.commandLimit.count() / 1000) +
                                             " s");
        const int n = ssh_channel_read_timeout(
            channel, buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0, ReadSliceMs);
        if (n == SSH_ERROR)
            return Fail(Failure::Failed,
                        "the connection to " + m_host + " broke: " + SessionError());
        if (n > 0) {
            // Fails rather than truncating once the output would pass maxOutput.
            if (output.size() + static_cast<std::size_t>(n) > m_options.maxOutput)
                return Fail(Failure::Failed, "a command on " + m_host + " printed too much");
            output.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // Standard error is drained without blocking on each turn, and text is kept only while
        // less than MaxErrorText has been collected.
        const int e = ssh_channel_read_nonblocking(channel, buffer.data(),
                                                   static_cast<std::uint32_t>(buffer.size()), 1);
        if (e > 0 && errors.size() < MaxErrorText)
            errors.append(buffer.data(), static_cast<std::size_t>(e));
    }
    // A non-zero exit with standard-error text puts that text in LastError for RunVerb to report;
    // otherwise LastError is cleared. Run still returns true, leaving the caller to judge the exit
    // status.
    exitStatus = ssh_channel_get_exit_status(channel);
    if (exitStatus != 0 && !errors.empty())
        m_lastError = TrimmedLine(errors);
    else
        m_lastError.clear();
    m_failure = Failure::None;
    return true;
}

bool TSshSession::OpenSftp() {
    // The SFTP channel is opened once and reused. On failure the half-made handle is freed, so the
    // next call tries again from the start.
    if (m_sftp != nullptr)
        return true;
    m_sftp = sftp_new(m_session);
    if (m_sftp == nullptr || sftp_init(m_sftp) != SSH_OK) {
        if (m_sftp != nullptr) {
            sftp_free(m_sftp);
            m_sftp = nullptr;
        }
        return Fail(Failure::Failed, "the PC " + m_host + " offers no SFTP: " + SessionError());
    }
    return true;
}

bool TSshSession::Upload(const std::string& localFile, const std::string& remoteFile,
                         unsigned mode) {
    std::ifstream in(localFile, std::ios::binary);
    if (!in)
        return Fail(Failure::Failed, "cannot read " + localFile);
    if (!OpenSftp())
        return false;
    // The remote file is created or truncated with the given mode. Any later failure unlinks it,
    // so no partial file stays under that name.
    sftp_file file = sftp_open(m_sftp, remoteFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (file == nullptr)
        return Fail(Failure::Failed,
                    "cannot create " + remoteFile + " on " + m_host + ": " + SessionError());
    std::vector<char> buffer(CopyChunk);
    std::string failure;
    Failure kind = Failure::Failed;
    while (failure.empty()) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        // A read of 0 bytes ends the copy: cleanly at end of file, with an error otherwise.
        if (got == 0) {
            if (!in.eof())
                failure = "cannot read " + localFile;
            break;
        }
        if (Aborted()) {
            failure = "the job was ended";
            kind = Failure::Aborted;
            break;
        }
        // A short write counts as a failure, and the SFTP status code is added to the message.
        if (sftp_write(file, buffer.data(), got) != static_cast<ssize_t>(got))
            failure = "cannot write " + remoteFile + " on " + m_host + ": " + SessionError() +
                      " (SFTP status " + std::to_string(sftp_get_error(m_sftp)) + ")";
    }
    // A close that fails means the server could not commit the data.
    if (sftp_close(file) != SSH_OK && failure.empty())
        failure = "cannot finish " + remoteFile + " on " + m_host + ": " + SessionError();
    if (failure.empty())
        return true;
    sftp_unlink(m_sftp, remoteFile.c_str());
    return Fail(kind, failure);
}

} // namespace horalis
