/*
 * Hosts the running service process. PrepareProcess blocks the stop and reload signals, ignores
 * SIGPIPE and raises the descriptor limit. Start refuses to run when another instance answers on
 * the control socket; otherwise it binds that socket, opens a signalfd and an eventfd, and starts
 * a thread running Run. Run polls the wake eventfd, the signalfd, the listening socket and every
 * open connection; signals lead to onReload or RequestStop, and each connection is read for one
 * line and answered. Stop wakes the thread through the eventfd, joins it, unlinks the socket and
 * closes the descriptors. m_connections is used only on that thread, while m_ready and
 * m_stopRequested are atomics shared with callers.
 */
#include "platform/linux/LinuxServiceHost.h"

#include "platform/linux/ServiceRuntime.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace horalis::platform {
using namespace service_runtime;

namespace {

// Stop signals, and SIGHUP for reading the settings again.
sigset_t ServiceSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void CloseFd(int& fd) {
    // Resetting the descriptor to -1 lets Stop run twice, once explicitly and once from the
    // destructor, without closing the same number again.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path must keep a byte for the terminating NUL, so the longest path accepted is one byte
    // shorter than the array.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    // An abstract socket is written with a leading "@".
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    return true;
}

} // namespace

void LinuxServiceHost::PrepareProcess() {
    const sigset_t set = ServiceSignals();
    // The mask applies to the calling thread, and threads created later inherit it. It must be set
    // before other threads start, so none of them receives these signals directly.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A vanished peer must fail a write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A server holds a descriptor per connection: take all the system allows.
    rlimit files{};
    // Only the soft limit is raised, up to the hard limit; a failing setrlimit is ignored.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

LinuxServiceHost::LinuxServiceHost(std::chrono::milliseconds connectionLimit)
    : m_connectionLimit(connectionLimit) {}

LinuxServiceHost::~LinuxServiceHost() {
    Stop();
}

bool LinuxServiceHost::Notify(const std::string& message) {
    const char* target = std::getenv("NOTIFY_SOCKET");
    // Outside a notifying supervisor the variable is unset, and every Notify call quietly returns
    // false.
    if (target == nullptr || *target == '\0')
        return false;
    sockaddr_un address{};
    const std::string path = target;
    if (!FillAddress(path, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The length covers the path bytes without a trailing NUL, which an abstract name (leading
    // NUL) needs. A filesystem path still ends at the zeroed bytes that FillAddress left.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    const bool sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr*>(&address),
                               length) == static_cast<ssize_t>(message.size());
    ::close(fd);
    return sent;
}

bool LinuxServiceHost::Start(const std::string& serviceName, Handlers handlers,
                             std::string* error) {
    m_handlers = std::move(handlers);
    const sigset_t set = ServiceSignals();
    // Blocked here too, in case PrepareServiceProcess came late: a signal
    // that is not blocked would bypass the signalfd.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // If the listening socket was not opened, m_listenFd stays -1. poll ignores negative
    // descriptors, so the thread still takes signals.
    m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    bool ok = true;
    auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = why;
        ok = false;
    };
    if (!IsValidServiceName(serviceName)) {
        fail("Invalid service name");
    } else {
        const std::string folder = RuntimeFolder();
        std::error_code created;
        std::filesystem::create_directories(folder, created);
        ::chmod(folder.c_str(), 0755);
        m_socketPath = ControlSocketPath(serviceName);
        std::string answer;
        // An answer within 1000 ms means another instance owns the socket. The path is cleared so
        // that our Stop does not unlink that instance's socket.
        if (AskControlSocket(serviceName, "STATUS", answer, std::chrono::milliseconds(1000))) {
            fail(serviceName + " is already running (" + m_socketPath + ")");
            m_alreadyRunning = true;
            m_socketPath.clear();
        } else {
            ::unlink(m_socketPath.c_str()); // left behind by an instance that died
            sockaddr_un address{};
            m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (!FillAddress(m_socketPath, address) || m_listenFd < 0 ||
                ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(m_listenFd, 16) != 0) {
                fail("Cannot open the control socket " + m_socketPath + ": " +
                     std::strerror(errno));
                CloseFd(m_listenFd);
                m_socketPath.clear();
            } else {
                // Anyone may ask for the status; the sender check guards the rest.
                ::chmod(m_socketPath.c_str(), 0666);
            }
        }
    }
    // The thread starts even when ok is false, so signals are still handled and Stop has a thread
    // to join; the return value tells the caller what happened.
    m_thread = std::thread([this] { Run(); });
    return ok;
}

void LinuxServiceHost::NotifyReady(const std::string& status) {
    // From now on STATUS requests are answered with "RUNNING" instead of "STARTING".
    m_ready = true;
    Notify("READY=1\nSTATUS=" + status);
}

void LinuxServiceHost::NotifyStopping() {
    Notify("STOPPING=1");
}

void LinuxServiceHost::RequestStop() {
    // Whether the stop comes from a signal or from a STOP request, onStop runs at most once.
    std::call_once(m_stopOnce, [this] {
        m_stopRequested = true;
        if (m_handlers.onStop)
            m_handlers.onStop();
    });
}

void LinuxServiceHost::NotifyReloading() {
    Notify("RELOADING=1");
}

void LinuxServiceHost::Run() {
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Peers that did not send their line in time are let go.
        std::erase_if(m_connections, [&](const Connection& connection) {
            if (connection.deadline > now)
                return false;
            ::close(connection.fd);
            return true;
        });
        int timeout = -1;
        for (const auto& connection : m_connections) {
            // Rounding up keeps a deadline 0.3 ms away from becoming 0, which would make poll
            // return at once and spin. With deadlines 120 ms and 40 ms ahead, the timeout is 40;
            // with no connections it is -1, meaning wait without limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now);
            timeout = timeout < 0 ? static_cast<int>(left.count())
                                  : std::min(timeout, static_cast<int>(left.count()));
        }
        // The order is fixed: index 0 is the wake eventfd, 1 the signalfd, 2 the listening socket,
        // and 3 onward the connections in m_connections order.
        fds.assign({{m_wakeFd, POLLIN, 0}, {m_signalFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}});
        for (const auto& connection : m_connections)
            fds.push_back({connection.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            // An interrupted poll is retried; any other poll error ends the loop and closes every
            // connection.
            if (errno == EINTR)
                continue;
            break;
        }
        // Stop's write to the eventfd is the only way out of the loop besides a poll error; the
        // count is not read back.
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents != 0)
            TakeSignals();
        // Answered before new ones are taken: the indexes still match.
        std::vector<Connection> open;
        for (std::size_t i = 0; i < m_connections.size(); ++i) {
            // A connection with no event is kept as it is. One whose ReadRequest returns false is
            // either answered or broken, and is closed.
            if (fds[3 + i].revents == 0 || ReadRequest(m_connections[i]))
                open.push_back(std::move(m_connections[i]));
            else
                ::close(m_connections[i].fd);
        }
        m_connections = std::move(open);
        if ((fds[2].revents & POLLIN) != 0)
            AcceptConnections();
    }
    CloseConnections();
}

void LinuxServiceHost::TakeSignals() {
    signalfd_siginfo info{};
    // The signalfd is non-blocking, so this reads every pending signal until read fails.
    while (::read(m_signalFd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGHUP) {
            // Once a stop has been requested, SIGHUP no longer triggers a reload.
            if (m_handlers.onReload && !m_stopRequested)
                m_handlers.onReload();
        } else {
            RequestStop();
        }
    }
}

void LinuxServiceHost::AcceptConnections() {
    for (;;) {
        // Accepts until the non-blocking socket has nothing left; any failure ends this round.
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        // SO_PEERCRED gives the pid and uid the kernel recorded for the peer, which Answer later
        // uses to decide whether it may stop the service.
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            ::close(client);
            continue;
        }
        const auto sameUser = std::count_if(
            m_connections.begin(), m_connections.end(), [&](const Connection& connection) {
                return connection.sender.uid == static_cast<long>(credentials.uid);
            });
        // For example, a user who already has 4 open connections has a fifth closed at once, and
        // nobody gets in once 64 are open.
        if (static_cast<std::size_t>(sameUser) >= ConnectionsPerUser ||
            m_connections.size() >= MaxConnections) {
            ::close(client);
            continue;
        }
        Connection connection;
        connection.fd = client;
        connection.sender = {credentials.pid, static_cast<long>(credentials.uid)};
        // The deadline starts at accept time, and Run drops the connection once it passes.
        connection.deadline = std::chrono::steady_clock::now() + m_connectionLimit;
        m_connections.push_back(std::move(connection));
    }
}

bool LinuxServiceHost::ReadRequest(Connection& connection) {
    char buffer[64];
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0)
        return false;
    connection.request.append(buffer, static_cast<std::size_t>(n));
    // One short line: anything longer is not one of ours.
    const auto newline = connection.request.find('\n');
    // Without a newline, the connection stays open only while fewer than 64 bytes have arrived.
    // For example, 63 bytes keep it, 64 end it.
    if (newline == std::string::npos)
        return connection.request.size() < 64;
    std::string request = connection.request.substr(0, newline);
    // A trailing carriage return is dropped, so "STATUS\r\n" counts as STATUS.
    if (!request.empty() && request.back() == '\r')
        request.pop_back();
    Answer(connection, request);
    // One request per connection: after the answer, Run closes it.
    return false;
}

void LinuxServiceHost::Answer(const Connection& connection, const std::string& request) {
    // Trusted means root or the effective user this service runs as.
    const bool trusted = connection.sender.uid == 0 ||
                         connection.sender.uid == static_cast<long>(::geteuid());
    std::string answer = "UNKNOWN";
    if (request == "STATUS") {
        answer = m_ready ? "RUNNING" : "STARTING";
    } else if (request == "STOP") {
        answer = trusted ? "OK" : "DENIED";
    } else if (request.rfind("CONTROL ", 0) == 0) {
        char* end = nullptr;
        const long code = std::strtol(request.c_str() + 8, &end, 10);
        // The rest of the line must be a whole decimal number from 0 to 255. "CONTROL 128" reaches
        // the handler, while "CONTROL 300" or "CONTROL 7x" gets "UNKNOWN".
        if (end != request.c_str() + 8 && *end == '\0' && code >= 0 && code <= 255) {
            // With no control handler set, every valid code is answered "DENIED".
            answer = (m_handlers.onControl &&
                      m_handlers.onControl(static_cast<int>(code), connection.sender))
                         ? "OK"
                         : "DENIED";
        }
    }
    answer += "\n";
    ::send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The stop comes after the send, so the peer receives "OK" before onStop runs.
    if (request == "STOP" && trusted)
        RequestStop();
}

void LinuxServiceHost::CloseConnections() {
    for (const auto& connection : m_connections)
        ::close(connection.fd);
    m_connections.clear();
}

void LinuxServiceHost::Stop() {
    if (m_thread.joinable()) {
        // An eventfd takes an 8-byte counter; adding 1 makes it readable, which wakes poll in Run.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    // The path is non-empty only if this host bound the socket, so a socket owned by another
    // instance is never removed.
    if (!m_socketPath.empty()) {
        ::unlink(m_socketPath.c_str());
        m_socketPath.clear();
    }
    CloseFd(m_listenFd);
    CloseFd(m_signalFd);
    CloseFd(m_wakeFd);
}

} // namespace horalis::platform
