#include "server/TemplateServer.h"

#include "net/TcpLineChannel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <future>
#include <list>

namespace horalis {

using asio::ip::tcp;

// One connection as the listener sees it; lives in its worker's list.
struct TemplateServer::Live {
    TcpLineChannel* channel = nullptr;
    SessionState state;
};

// An I/O thread with its own io_context: connections stay on the worker that
// accepted them, so their handlers never run concurrently.
struct TemplateServer::Worker {
    // Declared before the io_context: sessions destroyed with it unregister.
    std::list<Live*> live; // touched only on this worker's thread
    bool stopping = false; // likewise
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
};

TemplateServer::TemplateServer(ListenerOptions options, SessionHandler& handler, ISessionLog& log)
    : m_options(std::move(options)), m_handler(handler), m_log(log) {
    unsigned threads = m_options.ioThreads;
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i)
        m_workers.push_back(std::make_unique<Worker>());
}

TemplateServer::~TemplateServer() {
    Stop(std::chrono::milliseconds(0));
    // Sessions that never ran to their end are destroyed with their
    // io_context and report their end to this object: do it while it is whole.
    m_acceptor.reset();
    m_workers.clear();
}

bool TemplateServer::Listen(std::string* error) {
    try {
        const auto address = m_options.bindAddress.empty()
                                 ? asio::ip::address(asio::ip::address_v4::any())
                                 : asio::ip::make_address(m_options.bindAddress);
        const tcp::endpoint endpoint(address, m_options.port);
        auto acceptor = std::make_unique<tcp::acceptor>(m_workers.front()->io);
        acceptor->open(endpoint.protocol());
        // Lets a restarted server bind while old connections linger in
        // TIME_WAIT; another listener on the port still makes bind fail.
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
        m_port = acceptor->local_endpoint().port();
        m_acceptor = std::move(acceptor);
        return true;
    } catch (const std::exception& e) {
        if (error != nullptr)
            *error = e.what();
        return false;
    }
}

void TemplateServer::Start() {
    if (m_started || !m_acceptor)
        return;
    m_started = true;
    asio::co_spawn(m_workers.front()->io, AcceptLoop(), asio::detached);
    for (auto& worker : m_workers) {
        Worker* w = worker.get();
        w->thread = std::thread([w] { w->io.run(); });
    }
}

asio::awaitable<void> TemplateServer::AcceptLoop() {
    asio::steady_timer pause(m_workers.front()->io);
    while (m_acceptor && m_acceptor->is_open()) {
        Worker& target = *m_workers[m_nextWorker++ % m_workers.size()];
        std::error_code error;
        tcp::socket socket = co_await m_acceptor->async_accept(
            target.io, asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            if (error == asio::error::operation_aborted || !m_acceptor->is_open())
                break;
            // Out of descriptors or memory: say so and give the system a
            // moment instead of spinning.
            const std::string message = "Accept failed: " + error.message();
            m_log.LogWrite(message);
            m_log.TellError(message);
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        std::error_code ignored;
        const std::string address = socket.remote_endpoint(ignored).address().to_string();
        if (!co_await TakePlace(address)) {
            socket.close(ignored);
            continue;
        }
        asio::co_spawn(target.io, ServeConnection(target, std::move(socket), address),
                       asio::detached);
    }
}

asio::awaitable<bool> TemplateServer::TakePlace(const std::string& address) {
    // A client that just closed may not have been counted out yet: a full
    // server waits a moment for a place before it turns anyone away.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int attempt = 0;; ++attempt) {
        enum { Taken, AddressFull, ServerFull } outcome;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_perAddress.find(address);
            const std::size_t fromAddress = it == m_perAddress.end() ? 0 : it->second;
            if (m_options.maxConnectionsPerAddress > 0 &&
                fromAddress >= m_options.maxConnectionsPerAddress) {
                outcome = AddressFull;
            } else if (m_active.load() < m_options.maxConnections) {
                ++m_perAddress[address];
                ++m_active;
                outcome = Taken;
            } else {
                outcome = ServerFull;
            }
        }
        if (outcome == Taken)
            co_return true;
        if (outcome == AddressFull) {
            LogRefusal(address, "Connection limit of " +
                                    std::to_string(m_options.maxConnectionsPerAddress) +
                                    " per address reached - connections closed");
            co_return false;
        }
        if (attempt == 25) {
            LogRefusal(address, "Connection limit of " + std::to_string(m_options.maxConnections) +
                                    " reached - connections closed");
            co_return false;
        }
        std::error_code ignored;
        pause.expires_after(std::chrono::milliseconds(10));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

void TemplateServer::LogRefusal(const std::string& address, const std::string& why) {
    // Once a minute per address: a flood must not turn into a flood of lines.
    const auto now = std::chrono::steady_clock::now();
    auto& last = m_lastRefusalLogged[address];
    if (last != std::chrono::steady_clock::time_point{} && now - last < std::chrono::minutes(1))
        return;
    last = now;
    if (m_lastRefusalLogged.size() > 10000)
        std::erase_if(m_lastRefusalLogged, [&](const auto& entry) {
            return now - entry.second >= std::chrono::minutes(1);
        });
    m_log.LogWrite(why, address);
}

asio::awaitable<void> TemplateServer::ServeConnection(Worker& worker, tcp::socket socket,
                                                      std::string address) {
    // Registered for the session's whole life, so a stop can reach it; the
    // guard also covers a frame destroyed with its io_context.
    struct Registration {
        Registration(Worker& w, Live& l) : worker(w), it(w.live.insert(w.live.end(), &l)) {}
        ~Registration() { worker.live.erase(it); }
        Worker& worker;
        std::list<Live*>::iterator it;
    };
    struct EndCount {
        TemplateServer* server;
        const std::string& address;
        ~EndCount() { server->ConnectionEnded(address); }
    } endCount{this, address};

    TcpLineChannel channel(std::move(socket), m_options.readTimeout);
    Live live;
    live.channel = &channel;
    live.state.stopping = worker.stopping;
    Registration registration(worker, live);
    // However the peer paces its bytes, the connection ends at its time limit.
    asio::steady_timer limit(worker.io, m_options.connectionTimeLimit);
    limit.async_wait([&channel, &address, this](const std::error_code& error) {
        if (error)
            return; // the session ended first
        m_log.LogWrite("Connection time limit reached - connection closed", address);
        channel.Close();
    });
    struct CancelLimit {
        asio::steady_timer& timer;
        ~CancelLimit() { timer.cancel(); }
    } cancelLimit{limit};
    co_await m_handler.Serve(channel, address, live.state);
    channel.Close();
}

void TemplateServer::ConnectionEnded(const std::string& address) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_perAddress.find(address); it != m_perAddress.end() && --it->second == 0)
        m_perAddress.erase(it);
    if (--m_active == 0)
        m_idle.notify_all();
}

void TemplateServer::OnEveryWorker(const std::function<void(Worker&)>& action) {
    std::vector<std::future<void>> done;
    for (auto& worker : m_workers) {
        auto task = std::make_shared<std::packaged_task<void()>>(
            [&action, w = worker.get()] { action(*w); });
        done.push_back(task->get_future());
        asio::post(worker->io, [task] { (*task)(); });
    }
    for (auto& d : done)
        d.wait();
}

bool TemplateServer::WaitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, limit, [this] { return m_active.load() == 0; });
}

void TemplateServer::Stop(std::chrono::milliseconds grace) {
    if (m_stopping.exchange(true))
        return;
    if (m_started) {
        OnEveryWorker([this](Worker& worker) {
            if (&worker == m_workers.front().get() && m_acceptor) {
                std::error_code ignored;
                m_acceptor->close(ignored);
            }
            worker.stopping = true;
            for (Live* live : worker.live) {
                live->state.stopping = true;
                if (live->state.idle)
                    live->channel->Close();
            }
        });
        if (!WaitUntilIdle(grace)) {
            OnEveryWorker([](Worker& worker) {
                for (Live* live : worker.live)
                    live->channel->Close();
            });
            WaitUntilIdle(std::chrono::seconds(5));
        }
    }
    for (auto& worker : m_workers) {
        worker->guard.reset();
        worker->io.stop();
    }
    for (auto& worker : m_workers) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
    m_acceptor.reset();
}

} // namespace horalis
