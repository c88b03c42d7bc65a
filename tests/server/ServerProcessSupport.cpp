/*
 * Starts HoraSrv as a child process in its own temporary folder and lets tests talk to it.
 * ServerProcess writes a settings file and a database settings file, and copies a shared empty
 * database unless the caller gives its own database settings. It then spawns the program with an
 * environment that points its runtime, unit and notify paths into that folder. Start and
 * WaitForNotification read the datagrams the server sends to the notify socket, which is how
 * readiness and the chosen port are learned. LineClient is a loopback TCP client that buffers
 * received bytes and cuts them into lines, length-prefixed blocks or everything up to the peer's
 * close.
 */
#include "ServerProcessSupport.h"

#include "core/RandomText.h"
#include "core/TextCipher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace horalis::test {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Clamps an elapsed deadline to 0 ms, because poll waits forever when given a negative timeout.
int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Polls without blocking every 5 ms. It returns the exit code, or 128 plus the signal number for a
// killed child (SIGKILL gives 137), -1 if waitpid fails, and nullopt when the limit passes with
// the child still running.
std::optional<int> WaitPid(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0)
            return -1;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

namespace {

// An empty database, made once per test program and copied for each server:
// creating one costs far more than copying it.
const std::string& EmptyDatabaseFile() {
    // The folder is a function-local static declared before the file, so it exists when the lambda
    // runs and lives until the program ends. If the lambda throws, the file's initialisation is
    // tried again on the next call.
    static TempFolder folder("horalis-srv-db");
    static const std::string file = [] {
        const std::string settings = folder.File("Settings.ini");
        WriteTextFile(settings, "[Storage]\nHostName=\nPath=" + folder.Path().string() + "\n");
        const RunResult result = RunProgram(
            std::string(HORALIS_BIN_DIR) + "/horalis-admin", {"create-db", "--settings", settings},
            folder.Path().string(), {"HORALIS_DATA_ROOT=" + folder.File("data")});
        if (result.status != 0)
            throw std::runtime_error("cannot create the test database: " + result.AllOutput());
        return folder.File("Horalis.fdb");
    }();
    return file;
}

} // namespace

ServerProcess::ServerProcess(const std::string& settings, const std::string& databaseSettings)
    : m_root("horalis-srv") {
    WriteTextFile(ConfigFile(), "[Settings]\nPort=0\nBindAddress=127.0.0.1\n" + settings + "\n");
    // An empty databaseSettings means "use the shared empty database"; any other text is written
    // as given and no database file is copied.
    if (databaseSettings.empty()) {
        fs::create_directories(m_root.File("db"));
        fs::copy_file(EmptyDatabaseFile(), DatabaseFile());
        WriteTextFile(DatabaseSettingsFile(), "[Storage]\nHostName=\nPath=" + Root() + "/db\n");
    } else {
        WriteTextFile(DatabaseSettingsFile(), databaseSettings);
    }
    fs::create_directories(m_root.File("run"));
}

// Kills only a child that was never reaped, so a signal is never sent to a process ID that may
// have been reused.
ServerProcess::~ServerProcess() {
    if (m_pid > 0 && !m_exitStatus) {
        ::kill(m_pid, SIGKILL);
        WaitPid(m_pid, 10s);
    }
    if (m_notifyFd >= 0)
        ::close(m_notifyFd);
}

std::vector<std::string> ServerProcess::Environment() const {
    // The caller's extra variables from m_extraEnvironment are appended after these four.
    std::vector<std::string> environment = {
        "HORALIS_DATA_ROOT=" + DataRoot(), "HORALIS_RUNTIME_DIR=" + m_root.File("run"),
        "HORALIS_UNIT_DIR=" + m_root.File("units"), "NOTIFY_SOCKET=" + m_root.File("notify")};
    environment.insert(environment.end(), m_extraEnvironment.begin(), m_extraEnvironment.end());
    return environment;
}

bool ServerProcess::Spawn() {
    const std::string notifyPath = m_root.File("notify");
    // The socket is bound before the child is spawned, so the first datagram the server sends
    // cannot arrive before anyone listens.
    m_notifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address was zero-filled and at most size-1 bytes are copied, so sun_path always ends in a
    // zero byte.
    std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
    if (::bind(m_notifyFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    const std::string output = OutputFile();
    m_pid = static_cast<int>(
        SpawnProgram(std::string(HORALIS_BIN_DIR) + "/HoraSrv",
                     {"--config", ConfigFile(), "--settings", DatabaseSettingsFile()},
                     Environment(), output, output));
    return m_pid > 0;
}

// Reads at most one datagram per call, after waiting up to `wait` for one to arrive; nothing is
// stored on timeout or an empty read.
void ServerProcess::Drain(std::chrono::milliseconds wait) {
    pollfd p{m_notifyFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return;
    char buffer[4096];
    const ssize_t n = ::recv(m_notifyFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0)
        m_notifications.emplace_back(buffer, static_cast<std::size_t>(n));
}

// Checks the datagrams already collected before each wait. Once the child has exited, one last
// non-blocking Drain picks up datagrams queued before its exit. Each wait lasts at most 50 ms, so
// an exit is noticed quickly.
bool ServerProcess::WaitForNotification(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        for (const auto& n : m_notifications)
            if (n.find(text) != std::string::npos)
                return true;
        if (Clock::now() >= deadline)
            return false;
        if (!m_exitStatus) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (m_exitStatus) {
            Drain(0ms);
            for (const auto& n : m_notifications)
                if (n.find(text) != std::string::npos)
                    return true;
            return false;
        }
        Drain(std::chrono::milliseconds(std::min(Remaining(deadline), 50)));
    }
}

bool ServerProcess::Start() {
    if (!Spawn() || !WaitForNotification("READY=1"))
        return false;
    // The port only comes from the STATUS text, since the settings say Port=0. 25 is the length of
    // "STATUS=Listening on port ", so atoi reads the digits that follow it. Start succeeds only
    // once a nonzero port is found.
    for (const auto& n : m_notifications) {
        const auto at = n.find("STATUS=Listening on port ");
        if (at != std::string::npos)
            m_port = static_cast<unsigned short>(std::atoi(n.c_str() + at + 25));
    }
    return m_port != 0;
}

// Returns -1 when the spawn fails or the child outlives the limit; in the latter case the child is
// left running for the destructor to kill.
int ServerProcess::RunToExit(std::chrono::milliseconds limit) {
    if (!Spawn())
        return -1;
    return WaitForExit(limit).value_or(-1);
}

void ServerProcess::Signal(int signal) {
    if (m_pid > 0 && !m_exitStatus)
        ::kill(m_pid, signal);
}

// A reaped status is kept, so later calls return it at once. A timeout leaves it unset, so a later
// call can wait again.
std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds limit) {
    if (!m_exitStatus && m_pid > 0)
        m_exitStatus = WaitPid(m_pid, limit);
    return m_exitStatus;
}

// Removes any existing database file first, so create-db always starts from nothing. The tool's
// whole output is handed back through `error` only when a pointer is given.
bool ServerProcess::CreateDatabase(std::string* error) {
    WriteTextFile(DatabaseSettingsFile(), "[Storage]\nHostName=\nPath=" + Root() + "/db\n");
    fs::create_directories(m_root.File("db"));
    std::error_code ignored;
    fs::remove(DatabaseFile(), ignored);
    const RunResult result = Admin({"create-db"});
    if (error != nullptr)
        *error = result.AllOutput();
    return result.status == 0;
}

RunResult ServerProcess::Run(const std::string& program,
                             const std::vector<std::string>& arguments) const {
    return RunProgram(program, arguments, Root(), Environment());
}

// Adds --settings after the caller's arguments, so each admin command reads this server's database
// settings.
RunResult ServerProcess::Admin(std::vector<std::string> arguments) const {
    arguments.push_back("--settings");
    arguments.push_back(DatabaseSettingsFile());
    return Run(std::string(HORALIS_BIN_DIR) + "/horalis-admin", arguments);
}

std::string ServerProcess::Output() const {
    return ReadTextFile(m_root.File("output"));
}

// Reads the whole log again every 10 ms until the text appears or the deadline passes.
bool ServerProcess::WaitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Log().find(text) == std::string::npos) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

LineClient::LineClient(unsigned short port, const std::string& from) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An optional source address is bound before connecting. A bad address or a failed bind or
    // connect leaves m_fd at -1, which makes every later send and read a no-op or a failure.
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // Turns off Nagle's algorithm, so each short line goes out at once instead of waiting to be
    // combined with the next.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

LineClient::~LineClient() {
    Close();
}

// Safe to call more than once, since m_fd is reset to -1.
void LineClient::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void LineClient::Abort() {
    if (m_fd < 0)
        return;
    // Linger on with a zero timeout makes close reset the connection instead of ending it
    // normally.
    linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

void LineClient::SendRaw(const std::string& bytes) {
    std::size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. The
        // loop resends whatever a partial send left over and stops silently on the first failure.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// Does one recv per call. It returns false on timeout, error or end of stream, and m_closed stays
// set once the peer has closed.
bool LineClient::Fill(Clock::time_point deadline) {
    if (m_fd < 0 || m_closed)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, Remaining(deadline)) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        m_closed = true;
        return false;
    }
    m_buffer.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> LineClient::ReadLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            // Strips a trailing carriage return, so CRLF and LF lines read the same; bytes after
            // the newline stay buffered for the next read.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        // A partial line with no newline yields nullopt on timeout or close and stays in the
        // buffer.
        if (!Fill(deadline))
            return std::nullopt;
    }
}

std::optional<std::string> LineClient::ReadBlock(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (m_buffer.size() < 4)
        if (!Fill(deadline))
            return std::nullopt;
    // The four bytes are a big-endian length: 00 00 01 02 gives 258, so the block is the 258 bytes
    // after the prefix.
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | static_cast<unsigned char>(m_buffer[i]);
    while (m_buffer.size() < 4 + static_cast<std::size_t>(length))
        if (!Fill(deadline))
            return std::nullopt;
    std::string block = m_buffer.substr(4, length);
    m_buffer.erase(0, 4 + length);
    return block;
}

std::optional<std::string> LineClient::ReadUntilClosed(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Returns nullopt only when the deadline passes before the peer closes. The result also
    // includes bytes buffered by earlier reads.
    while (!m_closed) {
        if (!Fill(deadline) && !m_closed)
            return std::nullopt;
    }
    std::string all;
    all.swap(m_buffer);
    return all;
}

// True only when no byte arrived within `wait` and the peer has not closed the connection.
bool LineClient::Silent(std::chrono::milliseconds wait) {
    const std::size_t before = m_buffer.size();
    Fill(Clock::now() + wait);
    return m_buffer.size() == before && !m_closed;
}

std::string LineClient::Authenticate(const std::string& proofText, bool greeting,
                                     const std::string& sessionText) {
    if (greeting) {
        // With a greeting, the banner line must be followed by an empty line. Any mismatch, and
        // any failure below, returns an empty string instead of a key.
        if (ReadLine() != "Tellwright HoralisServerService" || ReadLine() != "")
            return {};
    }
    SendLine("GET");
    const auto serverChallenge = ReadLine();
    if (!serverChallenge)
        return {};
    const std::string clientChallenge = RandomText(64);
    // The key mixes the session text, the server's challenge line and a fresh 64-character client
    // challenge. The proof is enciphered with this key and the key is returned for later use.
    const std::string key = SHA1Hex(sessionText + *serverChallenge + clientChallenge);
    SendLine(clientChallenge);
    SendLine(EncipherText(proofText, key));
    return key;
}

} // namespace horalis::test
