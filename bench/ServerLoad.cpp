// server_load: a load generator speaking the template server's protocol.
//
//   server_load populate --settings Settings.ini [--users N] [--pcs N] [--templates N]
//       fills an empty database: N users and N PCs, each with a template
//   server_load run --port P [--clients N] [--seconds S] [--users N] [--pcs N]
//                   [--threads T] [--server-pid PID] [--label TEXT]
//       N clients each run full "GET" exchanges (both templates downloaded),
//       one connection per exchange, for S seconds; prints exchanges per
//       second, p50/p99 latency, failures and the server's resident memory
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

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace horalis;
using Clock = std::chrono::steady_clock;

namespace {

std::map<std::string, std::string> ParseOptions(int argc, char** argv, int first) {
    std::map<std::string, std::string> options;
    for (int i = first; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    return options;
}

long Option(const std::map<std::string, std::string>& options, const char* name, long fallback) {
    const auto it = options.find(name);
    return it == options.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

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

int Populate(const std::map<std::string, std::string>& options) {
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
            TTimeTemplate tmpl;
            tmpl.SetTemplateName("Bench " + std::to_string(t));
            tmpl.SetTemplateDesc("load test template");
            for (int site = 0; site < 10; ++site)
                tmpl.URLs().push_back("site" + std::to_string(site) + ".example");
            for (int day = 1; day < 6; ++day)
                for (int segment = 16; segment < 32; ++segment)
                    tmpl.Days(day)->SetAllowed(segment, true);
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

struct Shared {
    asio::ip::tcp::endpoint server;
    std::string sessionText = DefaultSessionText;
    long users = 1000;
    long pcs = 1000;
    Clock::time_point measureFrom;
    Clock::time_point end;
    std::atomic<long> failures{0};
    std::atomic<long> exchanges{0};
    std::mutex mutex;
    std::map<std::string, long> failureKinds;
    void Fail(const std::string& why) {
        ++failures;
        std::lock_guard lock(mutex);
        ++failureKinds[why];
    }
};

asio::awaitable<void> Exchange(Shared& shared, std::mt19937& random) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(shared.server, asio::use_awaitable);
    TcpLineChannel channel(std::move(socket), std::chrono::seconds(30));
    if (co_await channel.ReadLine() != "Tellwright HoralisServerService")
        throw std::runtime_error("greeting");
    co_await channel.ReadLine();
    channel.WriteLine("GET");
    const std::string serverChallenge = co_await channel.ReadLine();
    const std::string clientChallenge = RandomText(64);
    const std::string key = SHA1Hex(shared.sessionText + serverChallenge + clientChallenge);
    channel.WriteLine(clientChallenge);
    channel.WriteLine(EncipherText("VER: 0.1.0.1", key));
    if (DecipherText(co_await channel.ReadLine(), key).rfind("OK", 0) != 0)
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
}

asio::awaitable<void> Client(Shared& shared, std::vector<double>& latencies, unsigned seed) {
    std::mt19937 random(seed);
    while (Clock::now() < shared.end) {
        const auto start = Clock::now();
        try {
            co_await Exchange(shared, random);
            const auto done = Clock::now();
            if (start >= shared.measureFrom && done <= shared.end) {
                ++shared.exchanges;
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(done - start).count());
            }
        } catch (const std::exception& error) {
            if (Clock::now() < shared.end)
                shared.Fail(error.what());
        }
    }
}

long ResidentKiB(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int Run(const std::map<std::string, std::string>& options) {
    Shared shared;
    const long port = Option(options, "--port", DefaultServerPort);
    const long clients = Option(options, "--clients", 200);
    const long seconds = Option(options, "--seconds", 10);
    const long threads = std::max(1L, Option(options, "--threads", 1));
    const long serverPid = Option(options, "--server-pid", 0);
    const auto label = options.count("--label") ? options.at("--label") : std::string("run");
    shared.users = Option(options, "--users", 1000);
    shared.pcs = Option(options, "--pcs", 1000);
    shared.server = {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
    const auto warmup = std::chrono::seconds(1);
    shared.measureFrom = Clock::now() + warmup;
    shared.end = shared.measureFrom + std::chrono::seconds(seconds);

    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    for (long t = 0; t < threads; ++t)
        contexts.push_back(std::make_unique<asio::io_context>(1));
    for (long c = 0; c < clients; ++c)
        asio::co_spawn(*contexts[static_cast<std::size_t>(c % threads)],
                       Client(shared, latencies[static_cast<std::size_t>(c)],
                              static_cast<unsigned>(c * 7919 + 1)),
                       asio::detached);
    std::vector<long> rss;
    std::atomic<bool> running{true};
    std::thread sampler([&] {
        while (running) {
            if (serverPid > 0)
                rss.push_back(ResidentKiB(serverPid));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    std::vector<std::thread> workers;
    for (auto& context : contexts)
        workers.emplace_back([&context] { context->run(); });
    for (auto& worker : workers)
        worker.join();
    running = false;
    sampler.join();

    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
        return all.empty()
                   ? 0.0
                   : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
    };
    std::printf("%-24s clients %5ld  exchanges/s %8.0f  p50 %7.2f ms  p99 %7.2f ms  failures %ld",
                label.c_str(), clients, static_cast<double>(shared.exchanges) / seconds,
                percentile(0.50), percentile(0.99), shared.failures.load());
    if (!rss.empty())
        std::printf("  server RSS KiB first %ld max %ld last %ld", rss.front(),
                    *std::max_element(rss.begin(), rss.end()), rss.back());
    std::printf("\n");
    for (const auto& [why, count] : shared.failureKinds)
        std::printf("    failure: %s x%ld\n", why.c_str(), count);
    return shared.failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // A thousand clients need more descriptors than a shell's default.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (argc >= 2 && std::strcmp(argv[1], "populate") == 0)
        return Populate(ParseOptions(argc, argv, 2));
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0)
        return Run(ParseOptions(argc, argv, 2));
    std::fprintf(stderr, "usage: server_load populate|run [options] (see the source's head)\n");
    return 2;
}
