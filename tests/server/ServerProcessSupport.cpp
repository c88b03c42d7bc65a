#include "ServerProcessSupport.h"

#include "core/RandomText.h"
#include "core/TextCipher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace horalis::test {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (extra.count(name) == 0 && name != "NOTIFY_SOCKET")
            merged.push_back(entry);
    }
    for (const auto& [name, value] : extra)
        merged.push_back(name + "=" + value);
    return merged;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int outputFd) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto merged = MergedEnvironment(env);
    std::vector<char*> envp;
    for (const auto& e : merged)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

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

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "horalis-srv-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& environment) {
    TempFolder temp;
    const std::string outputFile = temp.Path() + "/output";
    const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    RunResult result;
    const pid_t pid = Spawn(argv, environment, fd);
    ::close(fd);
    if (pid < 0)
        return result;
    const auto status = WaitPid(pid, 120s);
    if (!status) {
        ::kill(pid, SIGKILL);
        WaitPid(pid, 10s);
    }
    result.status = status.value_or(-1);
    result.output = ReadText(outputFile);
    return result;
}

namespace {

// An empty database, made once per test program and copied for each server:
// creating one costs far more than copying it.
const std::string& EmptyDatabaseFile() {
    static TempFolder folder;
    static const std::string file = [] {
        WriteText(folder.Path() + "/Settings.ini", "[Storage]\nHostName=\nPath=" + folder.Path() + "\n");
        const RunResult result =
            RunProgram({std::string(HORALIS_BIN_DIR) + "/horalis-admin", "create-db", "--settings",
                        folder.Path() + "/Settings.ini"},
                       {{"HORALIS_DATA_ROOT", folder.Path() + "/data"}});
        if (result.status != 0)
            throw std::runtime_error("cannot create the test database: " + result.output);
        return folder.Path() + "/Horalis.fdb";
    }();
    return file;
}

} // namespace

ServerProcess::ServerProcess(const std::string& settings, const std::string& databaseSettings) {
    WriteText(ConfigFile(), "[Settings]\nPort=0\nBindAddress=127.0.0.1\n" + settings + "\n");
    if (databaseSettings.empty()) {
        fs::create_directories(m_root.Path() + "/db");
        fs::copy_file(EmptyDatabaseFile(), DatabaseFile());
        WriteText(DatabaseSettingsFile(), "[Storage]\nHostName=\nPath=" + m_root.Path() + "/db\n");
    } else {
        WriteText(DatabaseSettingsFile(), databaseSettings);
    }
    fs::create_directories(m_root.Path() + "/run");
}

ServerProcess::~ServerProcess() {
    if (m_pid > 0 && !m_exitStatus) {
        ::kill(m_pid, SIGKILL);
        WaitPid(m_pid, 10s);
    }
    if (m_notifyFd >= 0)
        ::close(m_notifyFd);
}

std::map<std::string, std::string> ServerProcess::Environment() const {
    return {{"HORALIS_DATA_ROOT", DataRoot()},
            {"HORALIS_RUNTIME_DIR", m_root.Path() + "/run"},
            {"HORALIS_UNIT_DIR", m_root.Path() + "/units"},
            {"NOTIFY_SOCKET", m_root.Path() + "/notify"}};
}

bool ServerProcess::Spawn() {
    const std::string notifyPath = m_root.Path() + "/notify";
    m_notifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
    if (::bind(m_notifyFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    const int fd =
        ::open((m_root.Path() + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = horalis::test::Spawn({std::string(HORALIS_BIN_DIR) + "/HoraSrv", "--config",
                                  ConfigFile(), "--settings", DatabaseSettingsFile()},
                                 Environment(), fd);
    ::close(fd);
    return m_pid > 0;
}

void ServerProcess::Drain(std::chrono::milliseconds wait) {
    pollfd p{m_notifyFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return;
    char buffer[4096];
    const ssize_t n = ::recv(m_notifyFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0)
        m_notifications.emplace_back(buffer, static_cast<std::size_t>(n));
}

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
    for (const auto& n : m_notifications) {
        const auto at = n.find("STATUS=Listening on port ");
        if (at != std::string::npos)
            m_port = static_cast<unsigned short>(std::atoi(n.c_str() + at + 25));
    }
    return m_port != 0;
}

int ServerProcess::RunToExit(std::chrono::milliseconds limit) {
    if (!Spawn())
        return -1;
    return WaitForExit(limit).value_or(-1);
}

void ServerProcess::Signal(int signal) {
    if (m_pid > 0 && !m_exitStatus)
        ::kill(m_pid, signal);
}

std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds limit) {
    if (!m_exitStatus && m_pid > 0)
        m_exitStatus = WaitPid(m_pid, limit);
    return m_exitStatus;
}

bool ServerProcess::CreateDatabase(std::string* error) {
    WriteText(DatabaseSettingsFile(), "[Storage]\nHostName=\nPath=" + m_root.Path() + "/db\n");
    fs::create_directories(m_root.Path() + "/db");
    std::error_code ignored;
    fs::remove(DatabaseFile(), ignored);
    const RunResult result = Admin({"create-db"});
    if (error != nullptr)
        *error = result.output;
    return result.status == 0;
}

RunResult ServerProcess::Admin(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), std::string(HORALIS_BIN_DIR) + "/horalis-admin");
    arguments.push_back("--settings");
    arguments.push_back(DatabaseSettingsFile());
    return RunProgram(arguments, Environment());
}

std::string ServerProcess::Output() const {
    return ReadText(m_root.Path() + "/output");
}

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
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

LineClient::~LineClient() {
    Close();
}

void LineClient::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void LineClient::Abort() {
    if (m_fd < 0)
        return;
    linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

void LineClient::SendRaw(const std::string& bytes) {
    std::size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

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
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (!Fill(deadline))
            return std::nullopt;
    }
}

std::optional<std::string> LineClient::ReadBlock(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (m_buffer.size() < 4)
        if (!Fill(deadline))
            return std::nullopt;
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
    while (!m_closed) {
        if (!Fill(deadline) && !m_closed)
            return std::nullopt;
    }
    std::string all;
    all.swap(m_buffer);
    return all;
}

bool LineClient::Silent(std::chrono::milliseconds wait) {
    const std::size_t before = m_buffer.size();
    Fill(Clock::now() + wait);
    return m_buffer.size() == before && !m_closed;
}

std::string LineClient::Authenticate(const std::string& proofText, bool greeting,
                                     const std::string& sessionText) {
    if (greeting) {
        if (ReadLine() != "Tellwright HoralisServerService" || ReadLine() != "")
            return {};
    }
    SendLine("GET");
    const auto serverChallenge = ReadLine();
    if (!serverChallenge)
        return {};
    const std::string clientChallenge = RandomText(64);
    const std::string key = SHA1Hex(sessionText + *serverChallenge + clientChallenge);
    SendLine(clientChallenge);
    SendLine(EncipherText(proofText, key));
    return key;
}

} // namespace horalis::test
