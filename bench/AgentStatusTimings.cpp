// A status check of a large network through the job list with the console's
// default limits: PCs (default 1,000), some of which (default 100) run an
// agent that answers with the real protocol; the others are silent: bound
// UDP sockets that never read, so no "port unreachable" gives them away.
// Every PC has an address of its own (127.0.x.y) and the agents' usual port.
// Prints the wall time from the first job to the last, the live agents
// found, the false "not running" results and the peak thread counts.
// Run: build/bin/agent_status_bench [pcs] [live] [--no-early]
//      (--no-early: no version query is sent before its job runs, which is
//      how the check went before queued jobs asked early)
#include "console/network/JobTarget.h"
#include "console/network/RemoteFunctionsHelper.h"
#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "net/AgentDatagram.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace horalis;
using namespace std::chrono;
using asio::ip::udp;
namespace dg = agent_datagram;

namespace {

constexpr const char* AgentVersion = "9.8.7.6";

// What the console's status check does with a computer.
class BenchTarget final : public TJobTarget {
public:
    BenchTarget(const std::string& address, std::uint16_t port) {
        PCInfo().SetComputerName(address);
        PCInfo().SetUDPPort(port);
    }
    void RunJob(JobType) override {
        PCInfo().Interrogate();
        SetStatus(PCInfo().Responds() == 1 ? ComputerStatus::Online : ComputerStatus::Offline);
        SetOperation(ComputerOperation::None);
    }
};

std::string AddressOf(int index) {
    return "127.0." + std::to_string(1 + index / 250) + "." + std::to_string(1 + index % 250);
}

// An agent's UDP side: answers every version query on one thread.
class Responders {
public:
    void Add(udp::socket socket) {
        m_sockets.push_back(std::make_unique<Socket>(std::move(socket)));
        Receive(*m_sockets.back());
    }
    void Start() {
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~Responders() {
        m_io.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    asio::io_context& Io() { return m_io; }

private:
    struct Socket {
        explicit Socket(udp::socket s) : socket(std::move(s)) {}
        udp::socket socket;
        std::array<char, 512> buffer{};
        udp::endpoint sender;
    };

    void Receive(Socket& s) {
        s.socket.async_receive_from(
            asio::buffer(s.buffer), s.sender, [this, &s](std::error_code error, std::size_t size) {
                if (error == asio::error::operation_aborted)
                    return;
                if (!error) {
                    const auto request = dg::ParseRequest(std::string_view(s.buffer.data(), size));
                    if (request.valid && request.command == dg::VersionQuery) {
                        const std::string mine = RandomText(dg::ChallengeLength);
                        const std::string key =
                            SHA1Hex(std::string(DefaultSessionText) + mine + request.challenge);
                        const std::string reply = dg::BuildReply(
                            mine, EncipherText(std::string("VER: ") + AgentVersion, key));
                        std::error_code ignored;
                        s.socket.send_to(asio::buffer(reply), s.sender, 0, ignored);
                    }
                }
                Receive(s);
            });
    }

    asio::io_context m_io{1};
    std::vector<std::unique_ptr<Socket>> m_sockets;
    std::thread m_thread;
};

int ProcessThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return 0;
}

// Binds every PC's socket on one port; false when the port was taken on
// one of the addresses.
bool BindAll(asio::io_context& io, int pcs, std::uint16_t port, std::vector<udp::socket>& out) {
    out.clear();
    for (int i = 0; i < pcs; ++i) {
        udp::socket socket(io);
        std::error_code error;
        socket.open(udp::v4(), error);
        if (!error)
            socket.bind(udp::endpoint(asio::ip::make_address_v4(AddressOf(i)), port), error);
        if (error)
            return false;
        out.push_back(std::move(socket));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int pcs = 1000, live = 100;
    bool early = true;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-early") == 0)
            early = false;
        else if (positional++ == 0)
            pcs = std::atoi(argv[i]);
        else
            live = std::atoi(argv[i]);
    }
    if (pcs <= 0 || pcs > 62500 || live < 0 || live > pcs) {
        std::fprintf(stderr, "usage: %s [pcs (1..62500)] [live (0..pcs)] [--no-early]\n", argv[0]);
        return 2;
    }

    // Every tenth PC (as far as there are live ones) runs an agent.
    const int step = live == 0 ? pcs + 1 : pcs / live;
    auto isLive = [&](int i) { return live > 0 && i % step == 0 && i / step < live; };

    Responders responders;
    asio::io_context silentIo;
    std::vector<udp::socket> sockets;
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        udp::socket probe(silentIo, udp::endpoint(asio::ip::make_address_v4(AddressOf(0)), 0));
        const std::uint16_t candidate = probe.local_endpoint().port();
        probe.close();
        if (BindAll(responders.Io(), pcs, candidate, sockets))
            port = candidate;
    }
    if (port == 0) {
        std::fprintf(stderr, "no port free on all %d addresses\n", pcs);
        return 1;
    }
    // Live sockets answer; the others stay bound and unread to the end.
    std::vector<udp::socket> silent;
    for (int i = 0; i < pcs; ++i) {
        if (isLive(i))
            responders.Add(std::move(sockets[static_cast<std::size_t>(i)]));
        else
            silent.push_back(std::move(sockets[static_cast<std::size_t>(i)]));
    }
    responders.Start();

    std::vector<std::shared_ptr<BenchTarget>> targets;
    for (int i = 0; i < pcs; ++i)
        targets.push_back(std::make_shared<BenchTarget>(AddressOf(i), port));

    std::atomic<bool> sampling{true};
    std::atomic<int> peakProcessThreads{ProcessThreads()};
    std::thread sampler([&] {
        while (sampling) {
            const int now = ProcessThreads();
            if (now > peakProcessThreads)
                peakProcessThreads = now;
            std::this_thread::sleep_for(milliseconds(5));
        }
    });

    TJobList::Options options; // the console's defaults
    options.startEarly = early;
    const int baseThreads = ProcessThreads();
    TRemoteFunctionsHelper helper(options);
    int finished = 0;
    helper.AddListener(&finished, [&](TRemoteFunctionsHelper&, JobNotification what) {
        finished += what == JobNotification::JOB_FINISHED ? 1 : 0;
    });

    const auto start = steady_clock::now();
    for (const auto& target : targets)
        helper.JobList().AddJob(JobType::Communicate, target);
    const auto queued = steady_clock::now();
    while (finished < pcs) {
        helper.WaitForNotification(seconds(1));
        helper.DrainNotifications();
    }
    const auto end = steady_clock::now();
    sampling = false;
    sampler.join();

    int found = 0, falseNotRunning = 0, falseRunning = 0;
    for (int i = 0; i < pcs; ++i) {
        const bool running = targets[static_cast<std::size_t>(i)]->PCInfo().AgentState() == 3;
        if (isLive(i))
            running ? ++found : ++falseNotRunning;
        else if (running)
            ++falseRunning;
    }
    std::printf("PCs %d (live %d, silent %d), early queries %s, limits: default\n", pcs, live,
                pcs - live, early ? "on" : "off");
    std::printf("wall time            %8.3f s  (queueing %.3f s)\n",
                duration<double>(end - start).count(), duration<double>(queued - start).count());
    std::printf("live agents found    %5d of %d\n", found, live);
    std::printf("false \"not running\" %5d\n", falseNotRunning);
    std::printf("false \"running\"     %5d\n", falseRunning);
    std::printf("peak job threads     %5zu\n", helper.JobList().PeakThreads());
    std::printf("peak process threads %5d (before the jobs: %d)\n", peakProcessThreads.load(),
                baseThreads);
    return falseNotRunning == 0 && found == live && falseRunning == 0 ? 0 : 1;
}
