/*
 * Runs one client connection as a coroutine. Serve sends the greeting, then reads lines,
 * normalises them into commands and handles TEST, LOG.ON, LOG.OFF, GETVER and GET. It stops on
 * BYE, a server stop or a channel failure. The log lines of each command collect in a
 * SessionLogBatch, which is flushed after the answer has been flushed and before the next read.
 * GETVER and GET exchange random challenges and key a cipher with the SHA-1 hex of a server text
 * plus both challenges. GET then asks the ITemplateSource for templates and offers the user's and
 * then the PC's in turn. The idle flag in SessionState tells the listener when the connection can
 * be closed without cutting an exchange short.
 */
#include "server/SessionHandler.h"

#include "core/ByteStream.h"
#include "core/RandomText.h"
#include "core/TextCipher.h"

#include <algorithm>
#include <exception>

namespace horalis {
namespace {

// Only the text's ASCII letters are upper-cased, so the prefix must already be upper case: "bye"
// matches "BYE", and "BYX" does not.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

namespace {

// The addresses that can be read; the settings have refused the others.
std::vector<asio::ip::address> Addresses(const std::vector<std::string>& texts) {
    // Texts that do not parse as addresses are skipped without a word.
    std::vector<asio::ip::address> addresses;
    for (const auto& text : texts) {
        std::error_code error;
        const auto address = asio::ip::make_address(text, error);
        if (!error)
            addresses.push_back(address);
    }
    return addresses;
}

} // namespace

// The time is taken here and not at flush, so the lines of a batch keep the moments they describe.
// With the log off nothing is kept.
void SessionLogBatch::Add(std::string_view message, std::string_view peer) {
    if (m_log.WantsLines())
        m_lines.push_back(
            {std::chrono::system_clock::now(), std::string(message), std::string(peer)});
}

// Add drops the line when the log is off, but the service manager is told regardless; a failure to
// tell it is swallowed.
void SessionLogBatch::AddError(std::string_view message, std::string_view peer) {
    Add(message, peer);
    try {
        m_log.TellError(message);
    } catch (...) {
        // A report is never worth a failure of the session.
    }
}

// The lines are cleared even when LogLines throws, so a failing log never gets the same lines
// twice. The destructor calls this, so the lines of a session ended by an exception are still
// written.
void SessionLogBatch::Flush() {
    if (m_lines.empty())
        return;
    try {
        m_log.LogLines(m_lines);
    } catch (...) {
        // A log line is never worth a failure of the session.
    }
    m_lines.clear();
}

SessionHandler::SessionHandler(SessionTexts texts, ITemplateSource& source, ISessionLog& log,
                               std::vector<std::string> logControlFrom)
    : m_texts(std::move(texts)), m_logControlFrom(Addresses(logControlFrom)), m_source(source),
      m_log(log) {}

bool SessionHandler::MayControlLog(const std::string& peer) const {
    std::error_code error;
    const auto address = asio::ip::make_address(peer, error);
    if (error)
        return false;
    if (address.is_loopback() ||
        (address.is_v6() && address.to_v6().is_v4_mapped() &&
         asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback()))
        return true;
    return std::find(m_logControlFrom.begin(), m_logControlFrom.end(), address) !=
           m_logControlFrom.end();
}

// Upper-casing comes before the 32..92 filter, so lower-case letters survive as capitals while CR,
// tab and characters above backslash are dropped: " get\r" becomes "GET", and a line of only
// spaces becomes "".
std::string SessionHandler::NormaliseCommand(std::string_view line) {
    std::string command;
    command.reserve(line.size());
    for (char c : line) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        const auto code = static_cast<unsigned char>(c);
        if (code >= 32 && code <= 92)
            command.push_back(c);
    }
    const auto first = command.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const auto last = command.find_last_not_of(' ');
    return command.substr(first, last - first + 1);
}

// This is checked on the raw line: "bye now" matches, while "BYEX" and " BYE" do not.
bool SessionHandler::IsListenerBye(std::string_view line) {
    if (!StartsWithNoCase(line, "BYE"))
        return false;
    return line.size() == 3 || line[3] == ' ';
}

asio::awaitable<void> SessionHandler::Serve(LineChannel& channel, std::string peer,
                                            SessionState& state) {
    // One batch serves the whole session; its destructor flushes whatever is left on every way
    // out, exceptions included.
    SessionLogBatch log(m_log);
    try {
        // The greeting and the empty line are only queued; the first Flush at the top of the loop
        // sends them.
        channel.WriteLine(Greeting);
        channel.WriteLine("");
        log.Add("Connection Established with: " + peer);
        for (;;) {
            // The previous answer goes out before the session counts as idle,
            // so a stop never cuts it off.
            co_await channel.Flush();
            log.Flush();
            // A stop is seen only after the answer has been flushed, so a stop that arrives during
            // a command still lets its reply go out.
            if (state.stopping)
                break;
            // Idle is true only around the read, so the listener closes only a connection that is
            // waiting; the failed read then ends the session through the catch below.
            state.idle = true;
            const std::string line = co_await channel.ReadLine();
            state.idle = false;
            // A raw BYE ends the session with no log line and no reply.
            if (IsListenerBye(line))
                break;
            const std::string command = NormaliseCommand(line);
            log.Add("Received Command: " + command, peer);
            // This is reached by lines such as " bye" or "BYE\t", which the raw check rejects but
            // which normalise to BYE; these are logged before the session ends.
            if (command == "BYE") {
                log.Add("Client Disconnected");
                break;
            }
            if (command == "TEST") {
                // A daemon has no speaker to beep; the log line is the trace.
                log.Add("Handled Test Message");
                channel.WriteLine("Test OK");
            } else if ((command == "LOG.ON" || command == "LOG.OFF") && !MayControlLog(peer)) {
                log.Add(command + " refused: not from an allowed address", peer);
                channel.WriteLine(LogControlRefused);
            } else if (command == "LOG.ON") {
                log.Flush(); // what came before the switch is written as before it
                // The switch is stored in the settings file with a size limit of RemoteLogMaxSize
                // (2048); the reply depends only on whether the log folder could be had.
                channel.WriteLine(m_log.LogSwitch(true, true, RemoteLogMaxSize)
                                      ? "OK, logging Enabled"
                                      : "Sorry, can't create a log file there.  Logging disabled");
            } else if (command == "LOG.OFF") {
                log.Flush();
                channel.WriteLine(
                    m_log.LogSwitch(false, true, RemoteLogMaxSize)
                        ? "OK, Logging Disabled"
                        : "Logging disabled for this session.  Seems I can't write to my own log "
                          "file");
            } else if (command == "GETVER") {
                co_await HandleGetVersion(channel, log);
            } else if (command == "GET") {
                co_await HandleGet(channel, log);
            }
            // Anything else was logged above and gets no reply.
        }
        state.idle = false;
        co_await channel.Flush();
    } catch (const ChannelError& error) {
        state.idle = false;
        switch (error.ErrorKind()) {
        case ChannelError::Kind::Closed:
            break; // the peer went away: nothing worth a line
        case ChannelError::Kind::TimedOut:
            log.Add("Read time limit reached - connection closed", peer);
            break;
        case ChannelError::Kind::LineTooLong:
            log.Add("Line too long - connection closed", peer);
            break;
        default:
            log.Add(std::string("Connection error: ") + error.what(), peer);
            break;
        }
    } catch (const std::exception& error) {
        state.idle = false;
        log.Add(std::string("Connection error: ") + error.what(), peer);
    }
}

// The client sends no proof here: the reply is the server version enciphered under SHA-1 hex of
// versionText plus the 64-character server challenge plus the client's challenge, which only a
// client that knows versionText can read.
asio::awaitable<void> SessionHandler::HandleGetVersion(LineChannel& channel, SessionLogBatch& log) {
    const std::string serverChallenge = RandomText(ChallengeLength);
    channel.WriteLine(serverChallenge);
    const std::string clientChallenge = co_await channel.ReadLine();
    const std::string key = SHA1Hex(m_texts.versionText + serverChallenge + clientChallenge);
    channel.WriteLine(EncipherText(m_texts.serverVersion, key));
    log.Add("Sent validated version information");
}

asio::awaitable<void> SessionHandler::HandleGet(LineChannel& channel, SessionLogBatch& log) {
    log.Add("Received a template request");
    const std::string serverChallenge = RandomText(ChallengeLength);
    channel.WriteLine(serverChallenge);
    const std::string clientChallenge = co_await channel.ReadLine();
    const std::string proof = co_await channel.ReadLine();
    // Keyed once for the proof and the answer.
    KeyedCipher cipher(SHA1Hex(m_texts.sessionText + serverChallenge + clientChallenge));

    // The proof is accepted when it deciphers to text starting with "VER:"; a shorter text
    // compares unequal and fails.
    const std::string clientVersion = cipher.Decipher(proof);
    const bool authenticated = clientVersion.compare(0, 4, "VER:") == 0;
    std::string answer;
    if (authenticated) {
        log.Add("   Client authenticated OK.  Client version is " + clientVersion);
        answer = "OK " + m_texts.serverVersion;
    } else {
        log.Add("   Client failed authentication");
        answer = "Fail";
    }
    log.Add("   Sending Auth Response");
    // Both "OK <version>" and "Fail" go out enciphered with the same cipher.
    channel.WriteLine(cipher.Encipher(answer));
    if (!authenticated)
        co_return; // the connection stays open for further commands

    log.Add("   Getting User/PC info");
    // The user name comes first, then the computer name, and both are moved into Fetch.
    std::string userName = co_await channel.ReadLine();
    std::string computerName = co_await channel.ReadLine();
    log.Add("     User: " + userName);
    log.Add("     PC: " + computerName);

    TemplateFetchResult result;
    // An exception from Fetch becomes a failed result carrying its message, so the client gets
    // "ERR" instead of losing the connection.
    try {
        result = co_await m_source.Fetch(std::move(userName), std::move(computerName));
    } catch (const std::exception& error) {
        result = TemplateFetchResult{};
        result.errorText = error.what();
    }
    if (!result.succeeded) {
        channel.WriteLine("ERR");
        // This is the server's own failure, so AddError tells the service manager at once, even
        // with the log off.
        log.AddError("   Failed fetching any templates: " + result.errorText);
        co_return;
    }
    channel.WriteLine("OK");
    log.Add("   Details fetched OK");
    // The user template is always offered before the PC template, and each found offer waits for
    // the client's answer.
    co_await OfferTemplate(channel, log, result.userTemplateFound, result.userTemplate, true);
    co_await OfferTemplate(channel, log, result.pcTemplateFound, result.pcTemplate, false);
}

// An offer is "N" when there is no template, or "Y", the name and the revision. Then only an exact
// reply of "Y" gets the template; any other reply, "y" included, skips it.
asio::awaitable<void> SessionHandler::OfferTemplate(LineChannel& channel, SessionLogBatch& log,
                                                    bool found, const TTimeTemplate& tmpl,
                                                    bool isUser) {
    if (!found) {
        log.Add(isUser ? "   No specific user template exists"
                       : "   No specific PC template exists");
        channel.WriteLine("N");
        co_return;
    }
    log.Add(isUser ? "   A specific user template exists" : "   A specific PC template exists");
    const std::string revision = std::to_string(tmpl.Revision());
    log.Add("     Name: \"" + tmpl.TemplateName() + "\" Revision: " + revision);
    channel.WriteLine("Y");
    channel.WriteLine(tmpl.TemplateName());
    channel.WriteLine(revision);
    const std::string reply = co_await channel.ReadLine();
    if (reply != "Y") {
        log.Add(isUser ? "   User template not requested" : "   PC template not requested");
        co_return;
    }
    log.Add(isUser ? "   Sending the user template" : "   Sending the PC Template");
    // The template is serialised into a string through ByteWriter and sent as one block.
    std::string stream;
    ByteWriter writer(stream);
    tmpl.SaveToStream(writer);
    channel.WriteBlock(stream);
}

} // namespace horalis
