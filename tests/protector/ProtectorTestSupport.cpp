#include "protector/ProtectorTestSupport.h"

#include "net/SntpClient.h"
#include "support/TempFolder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace horalis::test {
namespace {

std::uint16_t FreePort(int type) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

} // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::uint16_t FreeUdpPort() {
    return FreePort(SOCK_DGRAM);
}
std::uint16_t FreeTcpPort() {
    return FreePort(SOCK_STREAM);
}

BackgroundProcess::~BackgroundProcess() {
    Stop();
}

bool BackgroundProcess::Start(const std::string& program, const std::vector<std::string>& args,
                              const std::string& logFile,
                              const std::vector<std::string>& environment) {
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const auto& added : environment)
            replaced = replaced || NameOf(added) == NameOf(*entry);
        if (!replaced)
            envStrings.emplace_back(*entry);
    }
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int output = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (output < 0 || input < 0) {
        if (output >= 0)
            close(output);
        if (input >= 0)
            close(input);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Its own process group, so a terminal's signals do not reach it
        // and the tests can stop what it starts; killed with the test
        // program, should that die before it could stop it.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(input, 0);
        dup2(output, 1);
        dup2(output, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(output);
    close(input);
    if (child < 0) {
        m_pid = -1;
        return false;
    }
    m_pid = child;
    m_exited = false;
    return true;
}

bool BackgroundProcess::Running() {
    if (m_pid <= 0 || m_exited)
        return false;
    int status = 0;
    const pid_t result = waitpid(m_pid, &status, WNOHANG);
    if (result == m_pid) {
        m_exited = true;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return result == 0;
}

bool BackgroundProcess::WaitForExit(std::chrono::milliseconds limit, int* status) {
    const bool ended = WaitUntil([this] { return !Running(); }, limit);
    if (ended && status)
        *status = m_status;
    return ended;
}

void BackgroundProcess::Signal(int signal) const {
    if (m_pid > 0 && !m_exited)
        kill(m_pid, signal);
}

void BackgroundProcess::Stop() {
    if (m_pid <= 0 || !Running())
        return;
    kill(m_pid, SIGTERM);
    if (!WaitForExit(std::chrono::seconds(5))) {
        kill(m_pid, SIGKILL);
        WaitForExit(std::chrono::seconds(10));
    }
}

std::chrono::system_clock::time_point RecordingClock::Now() const {
    std::lock_guard lock(m_mutex);
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(m_shift);
}

platform::LocalMoment RecordingClock::ToLocal(std::chrono::system_clock::time_point moment) const {
    std::lock_guard lock(m_mutex);
    if (m_fixed)
        return m_fixedMoment;
    return platform::SystemClock().ToLocal(moment);
}

bool RecordingClock::AdjustTime(std::chrono::nanoseconds offset, std::string* error) {
    std::lock_guard lock(m_mutex);
    if (m_refuse) {
        if (error)
            *error = "refused by the test";
        return false;
    }
    m_shift += offset;
    m_adjustments.push_back(offset);
    return true;
}

void RecordingClock::FixLocalMoment(int weekday, std::chrono::seconds timeOfDay) {
    std::lock_guard lock(m_mutex);
    m_fixed = true;
    m_fixedMoment.weekday = weekday;
    m_fixedMoment.timeOfDay = timeOfDay;
    m_fixedMoment.text =
        "fixed " + std::to_string(weekday) + " " + std::to_string(timeOfDay.count());
}

std::vector<std::chrono::nanoseconds> RecordingClock::Adjustments() const {
    std::lock_guard lock(m_mutex);
    return m_adjustments;
}

bool TimeServerProcess::Start(const std::string& folder, std::chrono::milliseconds offset,
                              std::string* error) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = FreeUdpPort();
        const auto config = (fs::path(folder) / "chrony.conf").string();
        std::ofstream(config) << "port " << m_port << "\n"
                              << "bindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 10\n"
                              << "cmdport 0\n"
                              << "pidfile " << (fs::path(folder) / "chronyd.pid").string() << "\n"
                              << "driftfile " << (fs::path(folder) / "drift").string() << "\n";
        std::vector<std::string> environment;
        if (offset.count() != 0) {
            char shift[64];
            std::snprintf(shift, sizeof(shift), "%+.3fs", offset.count() / 1000.0);
            environment = {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                           std::string("FAKETIME=") + shift, "DONT_FAKE_MONOTONIC=1"};
        }
        if (!m_process.Start("/usr/sbin/chronyd",
                             {"-x", "-d", "-f", config, "-u", "root", "-L", "0"},
                             (fs::path(folder) / "chronyd.log").string(), environment)) {
            if (error)
                *error = "cannot start chronyd";
            return false;
        }
        SntpClient client;
        SntpClient::Sample sample;
        const bool answers = WaitUntil(
            [&] {
                return !m_process.Running() ||
                       client.Query("127.0.0.1", m_port, std::chrono::milliseconds(100), sample);
            },
            std::chrono::seconds(20));
        if (answers && m_process.Running())
            return true;
        m_process.Stop(); // the port may have been taken meanwhile: try another
    }
    if (error)
        *error = "chronyd did not answer";
    return false;
}

bool VirtualDisplay::Start(const std::string& folder, std::string* error) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const auto log = (fs::path(folder) / "xvfb.log").string();
    // -displayfd: Xvfb takes the first free display and writes its number.
    if (!m_process.Start("/usr/bin/Xvfb",
                         {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                         log)) {
        if (error)
            *error = "cannot start Xvfb";
        return false;
    }
    const bool ready = WaitUntil(
        [&] {
            if (!m_process.Running())
                return true;
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                    m_name = ":" + line;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(30));
    if (!ready || m_name.empty()) {
        if (error)
            *error = "Xvfb did not start: " + ReadTextFile(log);
        m_process.Stop();
        return false;
    }
    return true;
}

bool TestWindows::Start(const std::string& display, const std::string& folder,
                        const std::vector<std::string>& args, std::string* error) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    m_log = (fs::path(folder) / "test-window.log").string();
    const auto ready = (fs::path(folder) / "test-window.ready").string();
    auto allArgs = args;
    allArgs.push_back("--ready");
    allArgs.push_back(ready);
    if (!m_process.Start(HORALIS_TEST_WINDOW, allArgs, m_log, {"DISPLAY=" + display})) {
        if (error)
            *error = "cannot start the test window client";
        return false;
    }
    if (!WaitUntil([&] { return fs::exists(ready) || !m_process.Running(); })) {
        if (error)
            *error = "the test windows did not appear";
        return false;
    }
    std::ifstream in(ready);
    std::uint64_t id = 0;
    while (in >> id)
        m_ids.push_back(id);
    if (m_ids.empty() && error)
        *error = "the test window client ended: " + Output();
    return !m_ids.empty();
}

std::string TestWindows::Output() const {
    return ReadTextFile(m_log);
}

} // namespace horalis::test
