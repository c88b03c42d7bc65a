#pragma once

#include "net/LineChannel.h"
#include "server/TemplateSource.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace horalis {

// One line of a session, stamped when it was made.
struct SessionLogLine {
    std::chrono::system_clock::time_point time;
    std::string message;
    std::string peer; // the connection it is about, or empty
};

// The server's log as the session sees it.
class ISessionLog {
public:
    virtual ~ISessionLog() = default;
    // One line; `peer` (when not empty) names the connection it is about.
    virtual void LogWrite(std::string_view message, std::string_view peer = {}) = 0;
    // Switches the log on or off, optionally storing the choice in the
    // settings file; false when that did not work out.
    virtual bool LogSwitch(bool on, bool store, std::int64_t maxSize) = 0;
    // The lines of one command together. A log that writes files writes
    // them in one piece, so the lines of concurrent sessions do not
    // interleave and a command costs one write, not one per line.
    virtual void LogLines(const std::vector<SessionLogLine>& lines) {
        for (const auto& line : lines)
            LogWrite(line.message, line.peer);
    }
    // False when lines would be dropped anyway: nothing need be made.
    virtual bool WantsLines() const { return true; }
    // Tells the service manager of an error (the message of a line written
    // too, or dropped with the log off), whether the log is on or not.
    virtual void TellError(std::string_view message) { (void)message; }
};

// Collects a session's lines until the command ends (or the session does).
class SessionLogBatch {
public:
    explicit SessionLogBatch(ISessionLog& log) : m_log(log) {}
    ~SessionLogBatch() { Flush(); }
    SessionLogBatch(const SessionLogBatch&) = delete;
    SessionLogBatch& operator=(const SessionLogBatch&) = delete;

    void Add(std::string_view message, std::string_view peer = {});
    // A line about a failure of the server's own (not the peer's): the
    // service manager learns of it at once, the log with the batch.
    void AddError(std::string_view message, std::string_view peer = {});
    void Flush();

private:
    ISessionLog& m_log;
    std::vector<SessionLogLine> m_lines;
};

// The proof texts and the version this server announces.
struct SessionTexts {
    std::string sessionText;   // shared with every client
    std::string versionText;   // for the version query only
    std::string serverVersion; // "major.minor.release.build"
};

// What the listener and the session share about one connection. Touched only
// on the connection's executor.
struct SessionState {
    // Waiting for the next command: the connection may be closed without
    // cutting an exchange short.
    bool idle = false;
    // The server is stopping: end after the current exchange.
    bool stopping = false;
};

// The conversation on one connection: the greeting, then commands until
// "BYE", the peer's close, a failure or the server's stop. Keeps nothing
// between commands; every "GET" makes a new challenge and a new key.
class SessionHandler {
public:
    static constexpr int ChallengeLength = 64;
    static constexpr std::int64_t RemoteLogMaxSize = 2048;
    static constexpr const char* Greeting = "Tellwright HoralisServerService";

    // `logControlFrom`: addresses besides loopback that may switch the log
    // ("LOG.ON", "LOG.OFF" need no proof, so they are not for everyone).
    SessionHandler(SessionTexts texts, ITemplateSource& source, ISessionLog& log,
                   std::vector<std::string> logControlFrom = {});

    // Serves the connection to its end. Failures of the channel end the
    // session and are logged when they say something about the peer; nothing
    // is thrown. Everything written has been flushed when it returns (unless
    // the connection failed).
    asio::awaitable<void> Serve(LineChannel& channel, std::string peer, SessionState& state);

    // The command a received line stands for: letters upper-cased, every
    // character outside space..backslash removed, spaces trimmed.
    static std::string NormaliseCommand(std::string_view line);
    // "BYE", or "BYE" and a space and anything, in any letter case: the
    // listener ends the connection without a word.
    static bool IsListenerBye(std::string_view line);
    // Loopback, or one of the addresses allowed to switch the log.
    bool MayControlLog(const std::string& peer) const;
    static constexpr const char* LogControlRefused =
        "Sorry, logging can't be switched from this address";

private:
    asio::awaitable<void> HandleGetVersion(LineChannel& channel, SessionLogBatch& log);
    asio::awaitable<void> HandleGet(LineChannel& channel, SessionLogBatch& log);
    asio::awaitable<void> OfferTemplate(LineChannel& channel, SessionLogBatch& log, bool found,
                                        const TTimeTemplate& tmpl, bool isUser);

    const SessionTexts m_texts;
    const std::vector<asio::ip::address> m_logControlFrom;
    ITemplateSource& m_source;
    ISessionLog& m_log;
};

} // namespace horalis
