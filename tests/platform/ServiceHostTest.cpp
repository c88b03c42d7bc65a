#include "platform/ServiceHost.h"
#include "platform/linux/LinuxServiceHost.h"
#include "platform/linux/ServiceRuntime.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace horalis {
namespace {

using namespace std::chrono_literals;
using platform::service_runtime::AskControlSocket;
using platform::service_runtime::ControlSocketPath;

constexpr const char* ServiceName = "HoraHostTest";

// A host of its own on a runtime folder of its own, that anyone may enter.
class HostedService {
public:
    explicit HostedService(std::chrono::milliseconds connectionLimit =
                               platform::LinuxServiceHost::DefaultConnectionLimit)
        : m_host(std::make_unique<platform::LinuxServiceHost>(connectionLimit)) {
        ::chmod(m_folder.Path().c_str(), 0755);
        ::setenv("HORALIS_RUNTIME_DIR", m_folder.File("run").c_str(), 1);
        platform::IServiceHost::Handlers handlers;
        handlers.onStop = [this] { ++stops; };
        handlers.onReload = [this] { ++reloads; };
        std::string error;
        started = m_host->Start(ServiceName, std::move(handlers), &error);
        EXPECT_TRUE(started) << error;
    }
    ~HostedService() {
        m_host->Stop();
        ::unsetenv("HORALIS_RUNTIME_DIR");
    }
    platform::IServiceHost& Host() { return *m_host; }

    std::atomic<int> stops{0};
    std::atomic<int> reloads{0};
    bool started = false;

private:
    test::TempFolder m_folder;
    std::unique_ptr<platform::IServiceHost> m_host;
};

int ConnectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// True when the peer closed `fd` within the limit.
bool ClosedByPeer(int fd, std::chrono::milliseconds limit) {
    timeval timeout{static_cast<time_t>(limit.count() / 1000),
                    static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

// A child process that opens `count` connections as `uid` and holds them
// without a word until it is killed; returns its pid once they are open.
pid_t HoldIdleConnections(const std::string& path, uid_t uid, int count) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(1);
        std::vector<int> held;
        for (int i = 0; i < count; ++i)
            held.push_back(ConnectTo(path));
        [[maybe_unused]] const auto written = ::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte;
    const bool opened = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!opened && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

TEST(ServiceHostTest, IdlePeersOfAnotherUserDelayNobody) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hold connections as another user";
    HostedService service;
    ASSERT_TRUE(service.started);
    service.Host().NotifyReady("serving");
    const pid_t holder = HoldIdleConnections(ControlSocketPath(ServiceName), 65534, 40);
    ASSERT_GT(holder, 0);
    // Each request gets far less than the idle peers could make it wait
    // if they were served one after the other.
    for (int i = 0; i < 5; ++i) {
        std::string answer;
        EXPECT_TRUE(AskControlSocket(ServiceName, "STATUS", answer, 3s)) << i;
        EXPECT_EQ(answer, "RUNNING");
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

TEST(ServiceHostTest, APeerThatSaysNothingIsLetGo) {
    HostedService service;
    ASSERT_TRUE(service.started);
    const int idle = ConnectTo(ControlSocketPath(ServiceName));
    ASSERT_GE(idle, 0);
    EXPECT_TRUE(ClosedByPeer(idle, 20s));
    ::close(idle);
    std::string answer;
    EXPECT_TRUE(AskControlSocket(ServiceName, "STATUS", answer, 3s));
    EXPECT_EQ(answer, "STARTING");
}

TEST(ServiceHostTest, OneUserHoldsOnlyAFewConnectionsAtOnce) {
    // Connections that stay open as long as the test needs them.
    HostedService service(10min);
    ASSERT_TRUE(service.started);
    const std::string path = ControlSocketPath(ServiceName);
    std::vector<int> held;
    for (std::size_t i = 0; i < platform::LinuxServiceHost::ConnectionsPerUser; ++i)
        held.push_back(ConnectTo(path));
    // One more is closed at once, well before the held ones time out.
    const int extra = ConnectTo(path);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(ClosedByPeer(extra, 20s));
    for (const int fd : held) {
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "a held connection was closed first";
        ::close(fd);
    }
    ::close(extra);
    // Once they are given up, the user is served again.
    std::string answer;
    EXPECT_TRUE(test::WaitUntil(
        [&] { return AskControlSocket(ServiceName, "STATUS", answer, 3s); }));
}

TEST(ServiceHostTest, HangupAsksForAReloadAndStopSignalsForAStop) {
    HostedService service;
    ASSERT_TRUE(service.started);
    ::kill(::getpid(), SIGHUP);
    EXPECT_TRUE(test::WaitUntil([&] { return service.reloads == 1; }));
    EXPECT_EQ(service.stops, 0);
    ::kill(::getpid(), SIGTERM);
    EXPECT_TRUE(test::WaitUntil([&] { return service.stops == 1; }));
    EXPECT_EQ(service.reloads, 1);
}

} // namespace
} // namespace horalis
