// server_load: a load generator speaking the template server's protocol.
//
//   server_load populate --settings Settings.ini [--users N] [--pcs N] [--templates N]
//       fills an empty database: N users and N PCs, each with a template
//   server_load run --port P[,P...] [--clients N] [--seconds S] [--users N] [--pcs N]
//                   [--threads T] [--drain S] [--server-pid PID[,PID...]]
//                   [--database-pid PID] [--label TEXT] [--fields]
//       N clients each run full "GET" exchanges (both templates downloaded),
//       one connection per exchange, starting them for S seconds after a
//       second of warm-up; prints exchanges per second, p50/p99 latency,
//       failures and, given the server's pid, its CPU time per exchange and
//       resident memory. Several ports are servers on 127.0.0.1 taken in
//       turn, one connection after the other (as round robin DNS spreads
//       agents), and their pids' CPU times are added up; given the database
//       server's pid, its CPU time, this generator's and the whole machine's
//       are shown beside theirs. An exchange still unfinished --drain seconds
//       (5) after the time is up is a failure. --fields adds a line
//       "result key=value ..." for scripts.
//   server_load database-server --folder DIR --settings FILE
//       the system's Firebird server for TCP runs: started when it does not
//       run yet, DIR made usable by its account, FILE written with section
//       [Storage] for a database Horalis.fdb in DIR over 127.0.0.1; prints
//       "database-server started=0|1 pid=SERVER guard=GUARD" (SIGTERM to
//       the guard ends both)
//   server_load slow --port P [--connections N] [--interval S] [--source ADDRESS]
//                    [--seconds S]
//       N connections from one address (default 127.0.0.2) that send one byte
//       every S seconds and never finish a line; until SIGTERM/SIGINT (or for
//       --seconds); see SlowPeers.h
#include "BenchTemplate.h"
#include "FirebirdServer.h"
#include "LoadOptions.h"
#include "SlowPeers.h"

#include "core/ByteStream.h"
#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "core/TimeTemplate.h"
#include "db/Connection.h"
#include "db/FirebirdDataModule.h"
#include "db/Statement.h"
#include "db/Transaction.h"
#include "net/TcpLineChannel.h"
#include "server/SessionHandler.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace horalis;
using namespace horalis::bench;
using Clock = std::chrono::steady_clock;

namespace {

std::string UserName(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "user%04ld", i);
    return name;
}

std::string PcName(long i) {
    char name[48];
    std::snprintf(name, sizeof name, "pc%04ld.bench.test", i);
    return name;
}

int Populate(const LoadOptions& options) {
    const auto settingsFile = options.find("--settings");
    if (settingsFile == options.end()) {
        std::fprintf(stderr, "populate needs --settings FILE\n");
        return 2;
    }
    const long users = Option(options, "--users", 1000);
    const long pcs = Option(options, "--pcs", 1000);
    const long templates = std::max(1L, Option(options, "--templates", 20));
    TFirebirdDataModule module(settingsFile->second);
    try {
        db::Connection connection;
        connection.Attach(module.ConnectionSettings());
        db::Transaction transaction(connection, db::TransactionOptions::ReadWriteReadCommitted());
        std::vector<std::int64_t> ids;
        for (long t = 0; t < templates; ++t) {
            const TTimeTemplate tmpl = bench::BenchTemplate(t);
            std::string stream;
            ByteWriter writer(stream);
            tmpl.SaveToStream(writer);
            db::Statement insert(transaction,
                                 "INSERT INTO Templates (TemplateName, TemplateDesc, Data) "
                                 "VALUES (?, ?, ?) RETURNING TemplateID");
            insert.BindText(0, tmpl.TemplateName()).BindText(1, tmpl.TemplateDesc());
            insert.BindBlob(2, stream);
            insert.Execute();
            ids.push_back(insert.GetInt64(0));
        }
        db::Statement addUser(
            transaction, "INSERT INTO Users (UserName, FullName, TemplateID) VALUES (?, ?, ?)");
        for (long i = 0; i < users; ++i)
            addUser.BindText(0, UserName(i))
                .BindText(1, "Bench user")
                .BindInt64(2, ids[i % templates])
                .Execute();
        db::Statement addPc(
            transaction,
            "INSERT INTO Computers (Computer, IPAddress, TemplateID) VALUES (?, ?, ?)");
        for (long i = 0; i < pcs; ++i)
            addPc.BindText(0, PcName(i))
                .BindText(1, "10.0.0.1")
                .BindInt64(2, ids[(i + 1) % templates])
                .Execute();
        transaction.Commit();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "populate: %s\n", error.what());
        return 1;
    }
    std::printf("populated: %ld templates, %ld users, %ld PCs\n", templates, users, pcs);
    return 0;
}

// One exchange in progress, so that the end of the step can cut it off.
struct OpenExchange {
    std::function<void()> close; // closes whatever the exchange has open
    bool cutOff = false;         // it was still running when the time was up
};

// A thread of the generator with its clients and their open exchanges;
// touched only on its own thread.
struct Worker {
    asio::io_context io{1};
    std::list<OpenExchange*> open;
    long clients = 0; // still running
    std::unique_ptr<asio::steady_timer> drainEnd;
};

struct Shared {
    // Taken in turn, one connection after the other.
    std::vector<asio::ip::tcp::endpoint> servers;
    std::atomic<unsigned long> nextServer{0};
    std::unique_ptr<std::atomic<long>[]> exchangesPerServer;
    std::string sessionText = DefaultSessionText;
    long users = 1000;
    long pcs = 1000;
    Clock::time_point measureFrom;
    Clock::time_point end;
    std::chrono::seconds drain{5};
    std::atomic<long> failures{0};
    std::atomic<long> exchanges{0};
    std::mutex mutex;
    std::map<std::string, long> failureKinds; // guarded by mutex
    void Fail(const std::string& why) {
        ++failures;
        std::lock_guard lock(mutex);
        ++failureKinds[why];
    }
};

// Gives the index of the server that answered.
asio::awaitable<std::size_t> Exchange(Shared& shared, OpenExchange& open, std::mt19937& random) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    open.close = [&socket] {
        std::error_code ignored;
        socket.close(ignored);
    };
    const std::size_t server = shared.nextServer++ % shared.servers.size();
    co_await socket.async_connect(shared.servers[server], asio::use_awaitable);
    TcpLineChannel channel(std::move(socket), std::chrono::seconds(30));
    open.close = [&channel] { channel.Close(); };
    if (co_await channel.ReadLine() != SessionHandler::Greeting)
        throw std::runtime_error("greeting");
    co_await channel.ReadLine();
    channel.WriteLine("GET");
    const std::string serverChallenge = co_await channel.ReadLine();
    // The agent's side done the cheap way, so the generator leaves the
    // processors to the server as far as it can.
    const std::string clientChallenge = RandomText(SessionHandler::ChallengeLength);
    KeyedCipher cipher(SHA1Hex(shared.sessionText + serverChallenge + clientChallenge));
    channel.WriteLine(clientChallenge);
    channel.WriteLine(cipher.Encipher("VER: 0.1.0.1"));
    if (cipher.Decipher(co_await channel.ReadLine()).rfind("OK", 0) != 0)
        throw std::runtime_error("proof refused");
    channel.WriteLine(UserName(static_cast<long>(random() % shared.users)));
    channel.WriteLine(PcName(static_cast<long>(random() % shared.pcs)));
    const std::string answer = co_await channel.ReadLine();
    if (answer != "OK")
        throw std::runtime_error("answer " + answer);
    for (int offer = 0; offer < 2; ++offer) {
        if (co_await channel.ReadLine() != "Y")
            throw std::runtime_error("no template offered");
        co_await channel.ReadLine();
        co_await channel.ReadLine();
        channel.WriteLine("Y");
        const std::string block = co_await channel.ReadBlock(1 << 20);
        if (block.size() < 20)
            throw std::runtime_error("short template");
    }
    channel.WriteLine("BYE");
    co_await channel.Flush();
    co_return server;
}

// Exchanges one after the other until the time is up. One that began in the
// measured time and ends well counts (its latency too); one that fails, or
// has not ended when the drain time is over, is a failure, whenever it began.
asio::awaitable<void> Client(Shared& shared, Worker& worker, std::vector<double>& latencies,
                             unsigned seed) {
    std::mt19937 random(seed);
    ++worker.clients;
    while (Clock::now() < shared.end) {
        OpenExchange open;
        const auto entry = worker.open.insert(worker.open.end(), &open);
        const auto start = Clock::now();
        try {
            const std::size_t server = co_await Exchange(shared, open, random);
            const auto done = Clock::now();
            if (start >= shared.measureFrom) {
                ++shared.exchanges;
                ++shared.exchangesPerServer[server];
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(done - start).count());
            }
        } catch (const std::exception& error) {
            shared.Fail(open.cutOff ? "unfinished " + std::to_string(shared.drain.count()) +
                                          " s after the time was up"
                                    : std::string(error.what()));
        }
        worker.open.erase(entry);
    }
    if (--worker.clients == 0)
        worker.drainEnd->cancel();
}

long ResidentKiB(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// User plus system time of this process (all threads), in seconds.
double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User plus system time of the whole process (all its threads), in seconds;
// negative when it cannot be read.
double CpuSeconds(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the fields after it
    // start with the state (field 3), so utime and stime (14, 15) are the
    // 12th and 13th.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long ticks[2] = {0, 0};
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks[i - 12] = std::strtoull(field.c_str(), nullptr, 10);
    if (!fields)
        return -1;
    return static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The numbers of a list "1,2,3"; an empty list for "".
std::vector<long> NumberList(const std::string& text) {
    std::vector<long> numbers;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');)
        if (!item.empty())
            numbers.push_back(std::strtol(item.c_str(), nullptr, 10));
    return numbers;
}

// CPU time of all the processes, in seconds; negative when one cannot be read.
double CpuSeconds(const std::vector<long>& pids) {
    double sum = 0;
    for (long pid : pids) {
        const double seconds = CpuSeconds(pid);
        if (seconds < 0)
            return -1;
        sum += seconds;
    }
    return sum;
}

// Time of the whole machine, all processors, in seconds: busy (everything but
// idle and waiting for I/O), and of that the interrupts, which no process is
// charged with (loopback traffic is handled there too).
struct MachineTimes {
    double busy = 0;
    double interrupts = 0;
};

MachineTimes MachineSeconds() {
    std::ifstream file("/proc/stat");
    std::string name;
    file >> name;
    unsigned long long total = 0;
    unsigned long long idle = 0;
    unsigned long long interrupts = 0;
    unsigned long long value = 0;
    // user nice system idle iowait irq softirq steal
    for (int i = 0; i < 8 && file >> value; ++i) {
        total += value;
        if (i == 3 || i == 4)
            idle += value;
        if (i == 5 || i == 6)
            interrupts += value;
    }
    const auto tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {static_cast<double>(total - idle) / tick, static_cast<double>(interrupts) / tick};
}

int Run(const LoadOptions& options) {
    Shared shared;
    std::vector<long> ports = NumberList(TextOption(options, "--port", ""));
    if (ports.empty())
        ports.push_back(DefaultServerPort);
    const long clients = std::max(1L, Option(options, "--clients", 200));
    const long seconds = std::max(1L, Option(options, "--seconds", 10));
    // Every thread has clients: one without would wait out the drain time.
    const long threads = std::clamp(Option(options, "--threads", 1), 1L, clients);
    const std::vector<long> serverPids = NumberList(TextOption(options, "--server-pid", ""));
    const long serverPid = serverPids.size() == 1 ? serverPids.front() : 0; // for its memory
    const long databasePid = Option(options, "--database-pid", 0);
    const std::string label = TextOption(options, "--label", "run");
    shared.users = Option(options, "--users", 1000);
    shared.pcs = Option(options, "--pcs", 1000);
    for (long port : ports)
        shared.servers.emplace_back(asio::ip::make_address("127.0.0.1"),
                                    static_cast<unsigned short>(port));
    shared.exchangesPerServer = std::make_unique<std::atomic<long>[]>(ports.size());
    const auto warmup = std::chrono::seconds(1);
    shared.measureFrom = Clock::now() + warmup;
    shared.end = shared.measureFrom + std::chrono::seconds(seconds);
    shared.drain = std::chrono::seconds(std::max(0L, Option(options, "--drain", 5)));

    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    for (long t = 0; t < threads; ++t) {
        workers.push_back(std::make_unique<Worker>());
        Worker& worker = *workers.back();
        // Cancelled when the worker's last client is done.
        worker.drainEnd =
            std::make_unique<asio::steady_timer>(worker.io, shared.end + shared.drain);
        worker.drainEnd->async_wait([&worker](const std::error_code& error) {
            if (error)
                return;
            for (OpenExchange* open : worker.open) {
                open->cutOff = true;
                open->close();
            }
        });
    }
    for (long c = 0; c < clients; ++c)
        asio::co_spawn(workers[static_cast<std::size_t>(c % threads)]->io,
                       Client(shared, *workers[static_cast<std::size_t>(c % threads)],
                              latencies[static_cast<std::size_t>(c)],
                              static_cast<unsigned>(c * 7919 + 1)),
                       asio::detached);
    // The servers', the database server's, our own and the machine's CPU
    // time over exactly the measured time.
    double cpuAtStart = -1;
    double cpuAtEnd = -1;
    double databaseCpu = -1;
    double ownCpu = 0;
    double machineBusy = 0;
    double machineInterrupts = 0;
    std::thread cpuSampler([&] {
        std::this_thread::sleep_until(shared.measureFrom);
        const double ownAtStart = OwnCpuSeconds();
        const MachineTimes machineAtStart = MachineSeconds();
        const double databaseAtStart = databasePid > 0 ? CpuSeconds(databasePid) : -1;
        if (!serverPids.empty())
            cpuAtStart = CpuSeconds(serverPids);
        std::this_thread::sleep_until(shared.end);
        if (!serverPids.empty())
            cpuAtEnd = CpuSeconds(serverPids);
        if (databaseAtStart >= 0) {
            const double databaseAtEnd = CpuSeconds(databasePid);
            if (databaseAtEnd >= 0)
                databaseCpu = databaseAtEnd - databaseAtStart;
        }
        ownCpu = OwnCpuSeconds() - ownAtStart;
        const MachineTimes machineAtEnd = MachineSeconds();
        machineBusy = machineAtEnd.busy - machineAtStart.busy;
        machineInterrupts = machineAtEnd.interrupts - machineAtStart.interrupts;
    });
    std::vector<long> rss;
    std::atomic<bool> running{true};
    std::thread rssSampler([&] {
        while (running) {
            if (serverPid > 0)
                rss.push_back(ResidentKiB(serverPid));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    std::vector<std::thread> threadsRunning;
    for (auto& worker : workers)
        threadsRunning.emplace_back([&worker] { worker->io.run(); });
    for (auto& thread : threadsRunning)
        thread.join();
    running = false;
    rssSampler.join();
    cpuSampler.join();

    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
        return all.empty()
                   ? 0.0
                   : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
    };
    const double perSecond = static_cast<double>(shared.exchanges) / seconds;
    const bool haveCpu = cpuAtStart >= 0 && cpuAtEnd >= 0;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    std::string perServer;
    for (std::size_t i = 0; i < ports.size(); ++i)
        perServer += (i ? "/" : "") + std::to_string(shared.exchangesPerServer[i].load());
    const double serverCpu = haveCpu ? cpuAtEnd - cpuAtStart : 0;
    const long exchanges = shared.exchanges.load();
    const double cpuPerExchange = haveCpu && exchanges > 0 ? serverCpu * 1e6 / exchanges : -1;
    const double ownPerExchange = exchanges > 0 ? ownCpu * 1e6 / exchanges : -1;
    std::printf("%-24s clients %5ld  exchanges/s %8.0f  p50 %7.2f ms  p99 %7.2f ms  failures %ld",
                label.c_str(), clients, perSecond, percentile(0.50), percentile(0.99),
                shared.failures.load());
    if (haveCpu && exchanges > 0)
        std::printf("  server CPU %.1f us/exchange", cpuPerExchange);
    else if (haveCpu)
        std::printf("  server CPU %.2f s", serverCpu);
    if (exchanges > 0)
        std::printf(" (generator %.1f)", ownPerExchange);
    if (!rss.empty())
        std::printf("  server RSS KiB first %ld max %ld last %ld", rss.front(),
                    *std::max_element(rss.begin(), rss.end()), rss.back());
    std::printf("\n");
    if (ports.size() > 1 || databasePid > 0) {
        // Shares of one processor over the measured time.
        const auto share = [&](double cpu) { return cpu * 100.0 / static_cast<double>(seconds); };
        std::printf("    exchanges per server %s; CPU %% of one processor (of %ld): ",
                    perServer.c_str(), processors * 100);
        if (haveCpu)
            std::printf("servers %.0f  ", share(cpuAtEnd - cpuAtStart));
        if (databaseCpu >= 0)
            std::printf("database server %.0f  ", share(databaseCpu));
        std::printf("generator %.0f  machine busy %.0f (interrupts %.0f)\n", share(ownCpu),
                    share(machineBusy), share(machineInterrupts));
    }
    for (const auto& [why, count] : shared.failureKinds)
        std::printf("    failure: %s x%ld\n", why.c_str(), count);
    if (options.count("--fields"))
        std::printf("result clients=%ld seconds=%ld exchanges=%ld per_second=%.1f p50_ms=%.3f "
                    "p99_ms=%.3f failures=%ld server_cpu_s=%.3f cpu_us_per_exchange=%.1f "
                    "generator_cpu_s=%.3f database_cpu_s=%.3f machine_busy_s=%.3f "
                    "machine_interrupts_s=%.3f processors=%ld servers=%zu per_server=%s "
                    "label=%s\n",
                    clients, seconds, exchanges, perSecond, percentile(0.50), percentile(0.99),
                    shared.failures.load(), haveCpu ? serverCpu : -1.0, cpuPerExchange, ownCpu,
                    databaseCpu, machineBusy, machineInterrupts, processors, ports.size(),
                    perServer.c_str(), label.c_str());
    return shared.failures == 0 ? 0 : 1;
}

int DatabaseServer(const LoadOptions& options) {
    using test::FirebirdServer;
    const auto folder = options.find("--folder");
    const auto settingsFile = options.find("--settings");
    if (folder == options.end() || settingsFile == options.end()) {
        std::fprintf(stderr, "database-server needs --folder DIR and --settings FILE\n");
        return 2;
    }
    if (const std::string reason = FirebirdServer::Unavailable(); !reason.empty()) {
        std::fprintf(stderr, "database-server: %s\n", reason.c_str());
        return 1;
    }
    try {
        const bool started = FirebirdServer::StartIfNeeded();
        std::filesystem::create_directories(folder->second);
        FirebirdServer::ShareFolder(folder->second);
        const auto settings = FirebirdServer::Settings(
            (std::filesystem::path(folder->second) / "Horalis.fdb").string());
        std::string error;
        if (!TFirebirdDataModule::WriteSettings(settingsFile->second, settings, &error))
            throw std::runtime_error(error);
        std::printf("database-server started=%d pid=%ld guard=%ld\n", started ? 1 : 0,
                    FirebirdServer::ServerPid(), FirebirdServer::GuardPid());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "database-server: %s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A thousand clients, or thousands of slow peers, need more descriptors
    // than a shell's default.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "populate")
        return Populate(ParseLoadOptions(argc, argv, 2));
    if (mode == "run")
        return Run(ParseLoadOptions(argc, argv, 2));
    if (mode == "slow")
        return RunSlowPeers(ParseLoadOptions(argc, argv, 2));
    if (mode == "database-server")
        return DatabaseServer(ParseLoadOptions(argc, argv, 2));
    std::fprintf(stderr, "usage: server_load populate|run|slow|database-server [options] (see "
                         "the source's head)\n");
    return 2;
}
