/*
 * Gathers the paths, checks and two I/O helpers that service control needs on Linux. Each folder
 * comes from an environment variable when it is set and not empty, else from a fixed system path,
 * and unit file and control socket paths are built from these folders. AskControlSocket exchanges
 * one line each way with a service's Unix socket under a deadline kept by WaitFor. RunProgram
 * starts a program and collects its standard output; both helpers rely on Fd to close descriptors
 * on every return.
 */
#include "platform/linux/ServiceRuntime.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Passed to posix_spawnp so that the started program receives this process's environment.
extern char** environ;

namespace horalis::platform::service_runtime {
namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    std::string folder = (value != nullptr && *value != '\0') ? value : fallback;
    // Trailing slashes are dropped so that paths join with a single "/": "/run/x//" becomes
    // "/run/x", while "/" itself stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The time left is recomputed on every pass, so an interrupted poll does not stretch the
        // deadline; less than a whole millisecond truncates to 0 and counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

std::string RuntimeFolder() {
    return FromEnvironment("HORALIS_RUNTIME_DIR", "/run/horalis");
}
std::string UnitFolder() {
    return FromEnvironment("HORALIS_UNIT_DIR", "/etc/systemd/system");
}
std::string UnitFile(const std::string& serviceName) {
    return UnitFolder() + "/" + serviceName + ".service";
}
std::string PackagedUnitFile(const std::string& serviceName) {
    const char* ownFolder = std::getenv("HORALIS_UNIT_DIR");
    // When a unit folder of its own is configured, the system's packaged units are not consulted.
    if (ownFolder != nullptr && *ownFolder != '\0')
        return {};
    for (const char* folder : {"/usr/lib/systemd/system/", "/lib/systemd/system/"}) {
        std::error_code error;
        const std::string path = folder + serviceName + ".service";
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return {};
}
std::string ControlSocketPath(const std::string& serviceName) {
    return RuntimeFolder() + "/" + serviceName + ".ctl";
}

bool SystemdRuns() {
    std::error_code error;
    return std::filesystem::is_directory("/run/systemd/system", error);
}

bool IsValidServiceName(const std::string& name) {
    // Accepts letters, digits, '.', '_', '-' and '@', from 1 to 200 characters, with no leading
    // dot.
    if (name.empty() || name.size() > 200 || name.front() == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '@';
        if (!ok)
            return false;
    }
    return true;
}

bool IsLocalMachine(const std::string& machineName) {
    if (machineName.empty() || machineName == "." || machineName == "localhost" ||
        machineName == "127.0.0.1")
        return true;
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host) != 0)
        return false;
    // Both names are lowercased before comparing, so "PC1.example.test" matches the host "pc1"; if
    // gethostname fails, only the literal local names count.
    std::string own = host;
    std::string asked = machineName;
    for (auto* text : {&own, &asked})
        for (auto& c : *text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "pc1" and "pc1.example.test" name the same PC.
    return asked == own || asked.substr(0, asked.find('.')) == own.substr(0, own.find('.'));
}

bool AskControlSocket(const std::string& serviceName, const std::string& request,
                      std::string& answer, std::chrono::milliseconds limit) {
    answer.clear();
    const std::string path = ControlSocketPath(serviceName);
    sockaddr_un address{};
    // sun_path must also hold the terminating null, so a path exactly as long as the field is
    // refused.
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0)
        return false;
    // One deadline covers connecting, sending and receiving, so `limit` bounds the whole exchange.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The socket is non-blocking: a connect that cannot finish at once is waited on until the
    // socket is writable, and SO_ERROR then tells whether it succeeded.
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return false;
        if (!WaitFor(fd.Get(), POLLOUT, deadline))
            return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    const std::string line = request + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        if (!WaitFor(fd.Get(), POLLOUT, deadline))
            return false;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // this process.
        const ssize_t n = ::send(fd.Get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            sent += static_cast<std::size_t>(n);
    }
    std::string received;
    // Reading stops at a newline, at end of stream, or once at least 256 bytes have arrived. Only
    // the text before the first newline counts, so "OK\nmore" gives "OK", and an answer without a
    // newline fails.
    while (received.find('\n') == std::string::npos && received.size() < 256) {
        if (!WaitFor(fd.Get(), POLLIN, deadline))
            return false;
        char buffer[256];
        const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = received.find('\n');
    if (end == std::string::npos)
        return false;
    answer = received.substr(0, end);
    return true;
}

bool RunProgram(const std::vector<std::string>& argv, std::string* output, std::string* error) {
    if (argv.empty())
        return false;
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (error != nullptr)
            *error = std::strerror(errno);
        return false;
    }
    Fd readEnd(pipeFds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's standard output, so only that copy of the write end
    // survives the exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Services hold their stop signals blocked; the child must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        // posix_spawnp returns its error number rather than setting errno.
        if (error != nullptr)
            *error = argv[0] + ": " + std::strerror(spawned);
        return false;
    }
    std::string collected;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (n > 0) {
            // Output past 1 MiB is still read but dropped, so the program never blocks on a full
            // pipe. Because the size check comes before each append of up to 4096 bytes, at most 1
            // MiB + 4095 bytes are kept.
            if (collected.size() < 1 << 20)
                collected.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr)
        *output = collected;
    // Only a normal exit with status 0 succeeds; a program ended by a signal is reported as "prog
    // arg failed (status -1)".
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok && error != nullptr)
        *error = argv[0] + " " + (argv.size() > 1 ? argv[1] : std::string()) + " failed (status " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
    return ok;
}

} // namespace horalis::platform::service_runtime
