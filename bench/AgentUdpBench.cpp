// The agent's footprint and its UDP responder: starts the real HoraCli (from
// the same bin folder) with a private data root, nobody logged on and
// logging off, then measures its idle resident memory and how many version
// queries it answers per second, one at a time and with 32 in flight.
#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;

unsigned short FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The 78-byte version query: magic, challenge, command, each length-prefixed.
std::string VersionQuery(const std::string& challenge) {
    std::string record(78, '\0');
    record[0] = 7;
    record.replace(1, 7, "Horalis");
    record[8] = static_cast<char>(challenge.size());
    record.replace(9, challenge.size(), challenge);
    record[73] = 4;
    record.replace(74, 4, "0cAc");
    return record;
}

class Agent {
public:
    Agent() {
        // An agent that runs already (the Windows one under Wine, say):
        // HORALIS_BENCH_AGENT_PORT names its UDP port, HORALIS_BENCH_AGENT_PID
        // the process whose memory is read.
        if (const char* port = std::getenv("HORALIS_BENCH_AGENT_PORT")) {
            m_port = static_cast<unsigned short>(std::atoi(port));
            const char* pid = std::getenv("HORALIS_BENCH_AGENT_PID");
            m_pid = pid != nullptr ? static_cast<pid_t>(std::atol(pid)) : -1;
            m_external = true;
            OpenSocket();
            return;
        }
        char folder[] = "/tmp/horalis-agent-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            throw std::runtime_error("mkdtemp");
        m_folder = folder;
        m_port = FreeUdpPort();
        // Time servers: a port of this machine where nothing answers (no
        // outside network here, and nothing may move the machine's clock).
        std::ofstream(m_folder + "/HoraCli.INI")
            << "[Settings]\nDebug=0\nUDP Port=" << m_port
            << "\n[Server]\nHostname=127.0.0.1\nTimeServers=127.0.0.1:" << FreeUdpPort() << "\n";
        std::ofstream(m_folder + "/utmp");
        const std::string program =
            fs::read_symlink("/proc/self/exe").parent_path().string() + "/HoraCli";
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.push_back("HORALIS_DATA_ROOT=" + m_folder + "/data");
        env.push_back("HORALIS_RUNTIME_DIR=" + m_folder + "/run");
        env.push_back("HORALIS_UTMP_FILE=" + m_folder + "/utmp");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string config = m_folder + "/HoraCli.INI";
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--config"),
                                const_cast<char*>(config.c_str()), nullptr};
        if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("cannot start " + program);
        OpenSocket();
    }
    ~Agent() {
        if (m_external) {
            ::close(m_fd);
            return;
        }
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        ::close(m_fd);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // Sends `count` queries, then takes `count` replies; false on a loss.
    bool Query(int count) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_port);
        const std::string request = VersionQuery(m_challenge);
        for (int i = 0; i < count; ++i)
            ::sendto(m_fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        char buffer[512];
        for (int i = 0; i < count; ++i) {
            if (::recv(m_fd, buffer, sizeof buffer, 0) != 279)
                return false;
        }
        return true;
    }

    void OpenSocket() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        timeval limit{2, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Ready once it answers.
        for (int i = 0; i < 100 && !Query(1); ++i) {
        }
    }

    long ResidentKilobytes() const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0)
                return std::atol(line.c_str() + 6);
        }
        return -1;
    }

private:
    std::string m_folder;
    unsigned short m_port = 0;
    pid_t m_pid = -1;
    bool m_external = false;
    int m_fd = -1;
    std::string m_challenge = horalis::RandomText(64);
};

Agent& TheAgent() {
    static Agent agent;
    return agent;
}

void BM_AgentIdleResidentMemory(benchmark::State& state) {
    Agent& agent = TheAgent();
    // Idle: a few logon checks go by, nothing else happens.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    for (auto _ : state)
        benchmark::DoNotOptimize(agent.ResidentKilobytes());
    state.counters["rss_kB"] = static_cast<double>(agent.ResidentKilobytes());
}
BENCHMARK(BM_AgentIdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AgentVersionQueries(benchmark::State& state) {
    Agent& agent = TheAgent();
    const int inFlight = static_cast<int>(state.range(0));
    long lost = 0;
    for (auto _ : state) {
        if (!agent.Query(inFlight))
            ++lost;
    }
    state.SetItemsProcessed(state.iterations() * inFlight);
    state.counters["lost_batches"] = static_cast<double>(lost);
    state.counters["rss_kB"] = static_cast<double>(agent.ResidentKilobytes());
}
BENCHMARK(BM_AgentVersionQueries)->Arg(1)->Arg(32)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
