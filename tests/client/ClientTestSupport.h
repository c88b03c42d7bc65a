#pragma once

#include "core/TimeTemplate.h"
#include "server/SessionHandler.h"
#include "server/TemplateServer.h"
#include "support/ChildProcess.h"
#include "support/Waiting.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <utmp.h>

namespace horalis::test {

// How often `needle` occurs in `text`.
int CountOf(const std::string& text, const std::string& needle);

// A login record.
utmp UtmpEntry(short type, const std::string& user, long pid, const std::string& line,
               const std::string& host);

// A login record file of the test's own: the agent's session source.
class UtmpFile {
public:
    explicit UtmpFile(std::string fileName);
    // Replaces the file with one user entry on an X display, led by `pid`.
    void LogOn(const std::string& userName, long pid, const std::string& display = ":0");
    // Marks every entry as ended.
    void LogOffAll();
    const std::string& FileName() const { return m_fileName; }

private:
    std::string m_fileName;
};

// A TCP socket on `address` (a port of its choosing unless `port` is given)
// that listens and never accepts: up to `backlog` connections complete and
// wait in its queue, and nothing they send is read.
class SilentListener {
public:
    explicit SilentListener(int backlog = 4, const std::string& address = "127.0.0.1",
                            unsigned short port = 0);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    // 0 when it could not listen.
    unsigned short Port() const { return m_port; }
    // Makes `connections` connections that fill the queue, so the system drops
    // further connection requests: a connect neither succeeds nor fails by
    // itself. They are closed with the listener.
    void FillQueue(int connections);

private:
    int m_fd = -1;
    sockaddr_in m_address{};
    unsigned short m_port = 0;
    std::vector<int> m_fillers;
};

// Runs `body` in a child process that has `hosts` as its /etc/hosts (bound
// over it in a mount namespace of the child's own, so nothing else sees it),
// for names with several addresses. Call while the test program runs no other
// thread (the child is forked). `folder` takes the file. Gives body's text (or
// what went wrong), or sets `why` and gives "" when this system cannot give the
// child a hosts file of its own (root only).
std::string WithOwnHostsFile(const std::string& folder, const std::string& hosts,
                             const std::function<std::string()>& body, std::string& why);

// The real template server (session handler and listener) in the test
// process, on `address` and a port of its choosing, answering from maps
// that the test fills.
class InProcessServer {
public:
    explicit InProcessServer(std::string address = "127.0.0.1");
    ~InProcessServer();
    void SetUserTemplate(const std::string& userName, const TTimeTemplate& tmpl);
    void SetPCTemplate(const std::string& pcName, const TTimeTemplate& tmpl);
    unsigned short Port() const;
    // How many template look-ups were made.
    int Fetches() const;
    // Stops listening (connections are refused), and listens again on the
    // same port.
    void Stop();
    void Restart();
    // While held, look-ups wait (the conversation stalls after the names).
    void Hold(bool held);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    std::string m_address;
    unsigned short m_port = 0;
};

// One connection's worth of a template server on 127.0.0.1, run on a thread
// by a script: for peers that misbehave in the ways an agent must survive.
class ScriptedServer {
public:
    class Peer {
    public:
        explicit Peer(int fd) : m_fd(fd) {}
        void Line(const std::string& line) { Raw(line + "\r\n"); }
        void Raw(const std::string& bytes);
        std::string Read();
        // Up to the key: greeting, challenge, the client's challenge and its
        // proof (checked when `version` is given). Returns the session key.
        std::string Handshake(const std::string& greeting, const std::string& version);

    private:
        int m_fd;
    };

    explicit ScriptedServer(std::function<void(Peer&)> script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    unsigned short Port() const { return m_port; }

private:
    int m_listener = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
};

// A UDP socket of the test, as the console would use it.
class UdpPeer {
public:
    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    void Send(const std::string& datagram, unsigned short port);
    // The next datagram; "" after 10 s without one.
    std::string Receive();

private:
    int m_fd = -1;
};

// Sends a control code to the agent from a process running as `uid`; the
// result of the send.
bool SendControlAs(long uid, int code);

// The length prefix and stream of a template as the server sends it.
std::string BlockOf(const TTimeTemplate& tmpl);

// A template with a name, revision and one blocked site, for tests.
TTimeTemplate MakeTemplate(const std::string& name, int revision, const std::string& site);
// Its stream, as the server sends it.
std::string StreamOf(const TTimeTemplate& tmpl);

} // namespace horalis::test
