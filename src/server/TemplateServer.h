#pragma once

#include "core/ThisProduct.h"
#include "server/SessionHandler.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace horalis {

struct ListenerOptions {
    // "" listens on every local IPv4 address.
    std::string bindAddress;
    // 0 lets the system choose; Port() tells which.
    unsigned short port = DefaultServerPort;
    // Longest wait for a peer before its connection is closed.
    std::chrono::milliseconds readTimeout{60000};
    // Connections beyond this are closed (after a short wait for a place).
    std::size_t maxConnections = 1000;
    // Connections from one address beyond this are closed at once; 0 = no cap.
    std::size_t maxConnectionsPerAddress = 50;
    // The longest a connection may last, however busy its peer keeps it.
    std::chrono::milliseconds connectionTimeLimit{180000};
    // Threads that run connections; 0 = one per processor.
    unsigned ioThreads = 0;
};

// The TCP listener: accepts connections and runs a session on each. The
// sessions are coroutines spread over a few I/O threads, so a thousand
// waiting clients cost a thousand small frames rather than a thousand
// threads; whatever blocks (the database) runs elsewhere.
class TemplateServer {
public:
    TemplateServer(ListenerOptions options, SessionHandler& handler, ISessionLog& log);
    ~TemplateServer();
    TemplateServer(const TemplateServer&) = delete;
    TemplateServer& operator=(const TemplateServer&) = delete;

    // Binds and listens; false with the reason when the address or port
    // cannot be had.
    bool Listen(std::string* error = nullptr);
    // The port listened on (after Listen).
    unsigned short Port() const { return m_port; }

    // Starts the I/O threads; returns at once.
    void Start();
    // Stops accepting, closes connections that wait for a command, lets
    // exchanges in progress run for up to `grace`, then closes the rest.
    // Returns when every connection has ended and the threads are gone.
    void Stop(std::chrono::milliseconds grace);

    std::size_t ActiveConnections() const { return m_active.load(); }

private:
    struct Live;
    struct Worker;

    asio::awaitable<void> AcceptLoop();
    // True when a connection from `address` may be served now; counts it.
    asio::awaitable<bool> TakePlace(const std::string& address);
    void LogRefusal(const std::string& address, const std::string& why);
    asio::awaitable<void> ServeConnection(Worker& worker, asio::ip::tcp::socket socket,
                                          std::string address);
    void ConnectionEnded(const std::string& address);
    // Runs `action` on each worker's thread and waits until all have run it.
    void OnEveryWorker(const std::function<void(Worker&)>& action);
    bool WaitUntilIdle(std::chrono::milliseconds limit);

    const ListenerOptions m_options;
    SessionHandler& m_handler;
    ISessionLog& m_log;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::unique_ptr<asio::ip::tcp::acceptor> m_acceptor; // on the first worker
    unsigned short m_port = 0;
    std::size_t m_nextWorker = 0; // used by the accept loop only
    std::atomic<std::size_t> m_active{0};
    std::atomic<bool> m_stopping{false};
    bool m_started = false;
    std::mutex m_mutex; // with m_idle: wakes Stop when the last connection ends
    std::condition_variable m_idle;
    std::map<std::string, std::size_t> m_perAddress; // guarded by m_mutex
    // When each address was last told about in the log (the accept loop only).
    std::map<std::string, std::chrono::steady_clock::time_point> m_lastRefusalLogged;
};

} // namespace horalis
