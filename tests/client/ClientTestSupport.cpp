/*
 * Provides helpers for the client tests: a utmp file rewritten to log users on and off, and a TCP
 * listener whose queue is filled so that connects hang. It can run code in a forked child that
 * sees its own /etc/hosts through a private mount namespace. InProcessServer runs the real
 * TemplateServer and session handler over maps of templates. It can hold fetches, count them, stop
 * and restart on the same port. ScriptedServer serves one loopback connection with a test-written
 * script, and other helpers cover a UDP peer, sending service control codes as another uid, and
 * serialising templates.
 */
#include "ClientTestSupport.h"

#include "core/ByteStream.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "platform/ServiceControl.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace horalis::test {
namespace fs = std::filesystem;

// The search resumes one character after each match, so overlapping matches count: "aa" occurs 2
// times in "aaa".
int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// Creates the file, or truncates it to empty.
UtmpFile::UtmpFile(std::string fileName) : m_fileName(std::move(fileName)) {
    std::ofstream(m_fileName, std::ios::binary | std::ios::trunc);
}

// Copying at most size-1 bytes into the zeroed record keeps the last byte zero, so a long name is
// cut but stays terminated.
utmp UtmpEntry(short type, const std::string& user, long pid, const std::string& line,
               const std::string& host) {
    utmp entry{};
    entry.ut_type = type;
    entry.ut_pid = static_cast<pid_t>(pid);
    std::strncpy(entry.ut_user, user.c_str(), sizeof entry.ut_user - 1);
    std::strncpy(entry.ut_line, line.c_str(), sizeof entry.ut_line - 1);
    std::strncpy(entry.ut_host, host.c_str(), sizeof entry.ut_host - 1);
    return entry;
}

// Replaces the whole file with a BOOT_TIME record and one USER_PROCESS record, using the display
// as both line and host. The content is written to a .new file and then renamed over the old one,
// so a reader sees either the old file or the complete new one.
void UtmpFile::LogOn(const std::string& userName, long pid, const std::string& display) {
    utmp boot{};
    boot.ut_type = BOOT_TIME;
    utmp entry = UtmpEntry(USER_PROCESS, userName, pid, display, display);
    // The logon time is stored as a 32-bit count of seconds.
    entry.ut_tv.tv_sec = static_cast<std::int32_t>(std::time(nullptr));
    std::string content(reinterpret_cast<const char*>(&boot), sizeof boot);
    content.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    const std::string temporary = m_fileName + ".new";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
    fs::rename(temporary, m_fileName);
}

// Turns every USER_PROCESS record into DEAD_PROCESS and leaves the others as they are. Trailing
// bytes that do not make up a whole record are kept unchanged.
void UtmpFile::LogOffAll() {
    std::string content = ReadTextFile(m_fileName);
    for (std::size_t at = 0; at + sizeof(utmp) <= content.size(); at += sizeof(utmp)) {
        utmp entry{};
        std::memcpy(&entry, content.data() + at, sizeof entry);
        if (entry.ut_type == USER_PROCESS)
            entry.ut_type = DEAD_PROCESS;
        std::memcpy(content.data() + at, &entry, sizeof entry);
    }
    const std::string temporary = m_fileName + ".new";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
    fs::rename(temporary, m_fileName);
}

// Port 0 lets the system choose. m_port is set only when socket, address parsing, bind, listen and
// getsockname all succeed, and getsockname also leaves the real port in m_address for FillQueue.
SilentListener::SilentListener(int backlog, const std::string& address, unsigned short port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    m_address.sin_family = AF_INET;
    m_address.sin_port = htons(port);
    socklen_t length = sizeof m_address;
    if (m_fd >= 0 && ::inet_pton(AF_INET, address.c_str(), &m_address.sin_addr) == 1 &&
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) == 0 &&
        ::listen(m_fd, backlog) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length) == 0)
        m_port = ntohs(m_address.sin_port);
}

SilentListener::~SilentListener() {
    for (int fd : m_fillers)
        ::close(fd);
    if (m_fd >= 0)
        ::close(m_fd);
}

// The connects are non-blocking, so they return at once and their results are not checked. The
// sockets stay open until destruction so the queue stays full.
void SilentListener::FillQueue(int connections) {
    for (int i = 0; i < connections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address);
        m_fillers.push_back(fd);
    }
}

// Returns the body's text, or "" with why set when the mount setup is impossible. Any other
// failure comes back as the report text itself, so the caller's comparison fails on it.
std::string WithOwnHostsFile(const std::string& folder, const std::string& hosts,
                             const std::function<std::string()>& body, std::string& why) {
    why.clear();
    if (::geteuid() != 0) {
        why = "a mount namespace needs root";
        return "";
    }
    // Threads do not come along into a forked child, nor do the locks they hold.
    if (std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}) != 1)
        return "the test program runs other threads: no child can be forked safely";
    const std::string hostsFile = (fs::path(folder) / "hosts").string();
    WriteTextFile(hostsFile, hosts);
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return "no child";
    }
    if (child == 0) {
        ::close(channel[0]);
        // "!" leads a failure to set up; anything else is body's text.
        std::string text;
        // A new mount namespace is created, all mounts are made private so the bind does not
        // propagate outside, and the hosts file is bound over /etc/hosts, visible only in this
        // child.
        if (::unshare(CLONE_NEWNS) != 0)
            text = std::string("!unshare: ") + std::strerror(errno);
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            text = std::string("!private mounts: ") + std::strerror(errno);
        else if (::mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            text = std::string("!bind mount: ") + std::strerror(errno);
        else
            try {
                text = body();
            } catch (const std::exception& error) {
                text = std::string("exception: ") + error.what();
            }
        // Loops because a pipe write may be partial, and stops on an error.
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t written = ::write(channel[1], text.data() + at, text.size() - at);
            if (written <= 0)
                break;
            at += static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    // Reads until end of file, which comes when the child exits and its write end closes.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    // The child exits with 0 in every case, so any other status means it did not end normally.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child did not end normally: " + text;
    // A leading "!" marks a setup failure, and the rest of the text becomes why.
    if (text.rfind('!', 0) == 0) {
        why = text.substr(1);
        return "";
    }
    return text;
}

namespace {

class NullLog : public ISessionLog {
public:
    void LogWrite(std::string_view, std::string_view) override {}
    bool LogSwitch(bool, bool, std::int64_t) override { return true; }
};

class MapSource : public ITemplateSource {
public:
    // While held, it polls every 20 ms on a timer, so the server's io thread keeps serving other
    // connections. Then, under the mutex, it counts the fetch and copies whichever templates the
    // two maps have. It always reports success, with the found flags left false when a name is
    // absent.
    asio::awaitable<TemplateFetchResult> Fetch(std::string userName,
                                               std::string computerName) override {
        // Held: wait without blocking the server's other connections.
        asio::steady_timer pause(co_await asio::this_coro::executor);
        while (held) {
            pause.expires_after(std::chrono::milliseconds(20));
            co_await pause.async_wait(asio::use_awaitable);
        }
        std::lock_guard lock(mutex);
        ++fetches;
        TemplateFetchResult result;
        result.succeeded = true;
        if (auto it = users.find(userName); it != users.end()) {
            result.userTemplateFound = true;
            result.userTemplate.Assign(it->second);
        }
        if (auto it = pcs.find(computerName); it != pcs.end()) {
            result.pcTemplateFound = true;
            result.pcTemplate.Assign(it->second);
        }
        co_return result;
    }

    std::mutex mutex;
    std::map<std::string, TTimeTemplate> users;
    std::map<std::string, TTimeTemplate> pcs;
    int fetches = 0;
    // Atomic because the test thread sets it while the coroutine reads it.
    std::atomic<bool> held{false};
};

} // namespace

// The handler refers to source and log, which are declared before it and so are built first. The
// server is declared last, so it is destroyed first.
struct InProcessServer::Parts {
    NullLog log;
    MapSource source;
    // Uses DefaultSessionText, the same text ScriptedServer::Peer::Handshake derives its key from.
    SessionHandler handler{{DefaultSessionText, "version text", "9.8.7.6"}, source, log};
    std::unique_ptr<TemplateServer> server;
};

InProcessServer::InProcessServer(std::string address)
    : m_parts(std::make_unique<Parts>()), m_address(std::move(address)) {
    Restart();
}

// Releasing any hold first lets waiting fetch coroutines finish before the server stops.
InProcessServer::~InProcessServer() {
    Hold(false);
    Stop();
}

// Does nothing when already stopped. Otherwise it gives the server 500 ms to stop.
void InProcessServer::Stop() {
    if (!m_parts->server)
        return;
    m_parts->server->Stop(std::chrono::milliseconds(500));
    m_parts->server.reset();
}

// Binds to the port recorded at the last start, so after a restart clients reach the server on the
// same port.
void InProcessServer::Restart() {
    Stop();
    ListenerOptions options;
    options.bindAddress = m_address;
    options.port = m_port;
    options.ioThreads = 1;
    m_parts->server = std::make_unique<TemplateServer>(options, m_parts->handler, m_parts->log);
    m_parts->server->Listen();
    m_parts->server->Start();
    m_port = m_parts->server->Port();
}

void InProcessServer::Hold(bool held) {
    m_parts->source.held = held;
}

void InProcessServer::SetUserTemplate(const std::string& userName, const TTimeTemplate& tmpl) {
    std::lock_guard lock(m_parts->source.mutex);
    m_parts->source.users[userName].Assign(tmpl);
}

void InProcessServer::SetPCTemplate(const std::string& pcName, const TTimeTemplate& tmpl) {
    std::lock_guard lock(m_parts->source.mutex);
    m_parts->source.pcs[pcName].Assign(tmpl);
}

unsigned short InProcessServer::Port() const {
    return m_port;
}

int InProcessServer::Fetches() const {
    std::lock_guard lock(m_parts->source.mutex);
    return m_parts->source.fetches;
}

// MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE.
void ScriptedServer::Peer::Raw(const std::string& bytes) {
    ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Reads one byte at a time up to '\n' and strips a trailing '\r'. When the peer closes, it returns
// what was read so far, which is "" if nothing was.
std::string ScriptedServer::Peer::Read() {
    std::string line;
    char c = 0;
    while (::recv(m_fd, &c, 1, 0) == 1 && c != '\n')
        line += c;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Sends the greeting and an empty line, and expects GET. It then sends a 64-character challenge,
// reads the client's challenge and derives the key the same way the client does. An empty version
// skips the check of the deciphered proof.
std::string ScriptedServer::Peer::Handshake(const std::string& greeting,
                                            const std::string& version) {
    Line(greeting);
    Line("");
    EXPECT_EQ(Read(), "GET");
    const std::string serverChallenge(64, 'S');
    Line(serverChallenge);
    const std::string clientChallenge = Read();
    const std::string key = SHA1Hex(DefaultSessionText + serverChallenge + clientChallenge);
    const std::string proof = DecipherText(Read(), key);
    if (!version.empty()) {
        EXPECT_EQ(proof, "VER: " + version);
    }
    return key;
}

// Listens on loopback with a system-chosen port and a backlog of 4. The thread accepts exactly one
// connection, runs the script on it and closes it.
ScriptedServer::ScriptedServer(std::function<void(Peer&)> script) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 4);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, script = std::move(script)] {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        Peer peer(fd);
        script(peer);
        ::close(fd);
    });
}

// Shutting down the listener makes a thread still waiting in accept return, so join does not hang
// when no client came.
ScriptedServer::~ScriptedServer() {
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
}

UdpPeer::UdpPeer() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // A 10-second receive timeout keeps Receive from waiting forever.
    timeval limit{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

UdpPeer::~UdpPeer() {
    ::close(m_fd);
}

void UdpPeer::Send(const std::string& datagram, unsigned short port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
}

// Returns "" on timeout or error.
std::string UdpPeer::Receive() {
    char buffer[2048];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A negative uid, or the current one, sends as the current user. The child exits with 3 when
// setuid fails and with 1 when sending fails, and only exit status 0 counts as success.
bool SendControlAs(long uid, int code) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (uid >= 0 && static_cast<uid_t>(uid) != ::geteuid() &&
            ::setuid(static_cast<uid_t>(uid)) != 0)
            ::_exit(3);
        ::_exit(SendServiceControl("", ClientServiceName, code) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The 4-byte big-endian length of the stream comes first, taken from a 32-bit size.
std::string BlockOf(const TTimeTemplate& tmpl) {
    const std::string stream = StreamOf(tmpl);
    const auto size = static_cast<std::uint32_t>(stream.size());
    std::string block(4, '\0');
    for (int i = 0; i < 4; ++i)
        block[static_cast<std::size_t>(3 - i)] = static_cast<char>(size >> (8 * i));
    return block + stream;
}

// Gives the template a description of "<name> description" and a single URL.
TTimeTemplate MakeTemplate(const std::string& name, int revision, const std::string& site) {
    TTimeTemplate tmpl;
    tmpl.SetTemplateName(name);
    tmpl.SetTemplateDesc(name + " description");
    tmpl.SetRevision(revision);
    tmpl.URLs().push_back(site);
    return tmpl;
}

std::string StreamOf(const TTimeTemplate& tmpl) {
    std::string stream;
    ByteWriter writer(stream);
    tmpl.SaveToStream(writer);
    return stream;
}

} // namespace horalis::test
