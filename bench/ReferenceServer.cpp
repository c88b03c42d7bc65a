// reference_server: the template server's "GET" exchange and nothing more,
// done the cheap way, as the yardstick for HoraSrv's cost per exchange.
//
//   reference_server [--port P] [--session-text TEXT] [--threads N]
//
// On the wire it is HoraSrv: the greeting, a 64-character challenge, the
// proof checked against the session text, "OK <version>" enciphered, a fixed
// template offered and sent for the user and another for the PC, and the
// connection closed after "BYE". It has no database, no log and no time
// limits (it serves the load generator only); any command but "GET" ends the
// connection. The cipher is keyed once per exchange, the challenge comes from
// the nonce generator, and a connection runs from start to end on the thread
// that accepted it. Port 0 takes any free port; --threads 0 (the default, as
// HoraSrv's IOThreads) one thread per processor. Listens on 127.0.0.1 until
// SIGTERM or SIGINT.
#include "BenchTemplate.h"

#include "core/ByteStream.h"
#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "net/LineChannel.h"
#include "platform/FileSystem.h"
#include "server/SessionHandler.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace horalis;
using asio::ip::tcp;

namespace {

// Everything an exchange sends that does not depend on the peer.
struct FixedReplies {
    std::string sessionText;
    std::string authenticated; // "OK <version>"
    std::string userOffer;     // "Y", name, revision, each a line
    std::string userBlock;     // length and stream
    std::string pcOffer;
    std::string pcBlock;

    static std::string Offer(const TTimeTemplate& tmpl) {
        return "Y\r\n" + tmpl.TemplateName() + "\r\n" + std::to_string(tmpl.Revision()) + "\r\n";
    }
    static std::string Block(const TTimeTemplate& tmpl) {
        std::string stream;
        ByteWriter writer(stream);
        tmpl.SaveToStream(writer);
        const auto size = static_cast<std::uint32_t>(stream.size());
        const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                static_cast<char>(size >> 8), static_cast<char>(size)};
        return std::string(header, sizeof header) + stream;
    }
};

// One connection. Reads flush what was written, so each message goes out
// whole just before the answer to it is awaited, as HoraSrv's channel does.
class Connection {
public:
    Connection(tcp::socket socket, const FixedReplies& replies)
        : m_socket(std::move(socket)), m_replies(replies) {}

    asio::awaitable<void> Run() {
        std::error_code ignored;
        m_socket.set_option(tcp::no_delay(true), ignored);
        try {
            Write(std::string(SessionHandler::Greeting) + "\r\n\r\n");
            while (co_await ReadLine() == "GET")
                co_await Get();
            co_await Flush();
        } catch (const std::exception&) {
            // The peer went away or broke the protocol: just close.
        }
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

private:
    asio::awaitable<void> Get() {
        const std::string serverChallenge = RandomText(SessionHandler::ChallengeLength);
        Write(serverChallenge + "\r\n");
        const std::string clientChallenge = co_await ReadLine();
        const std::string proof = co_await ReadLine();
        KeyedCipher cipher(
            SHA1Hex(m_replies.sessionText + serverChallenge + clientChallenge));
        const bool authenticated = cipher.Decipher(proof).compare(0, 4, "VER:") == 0;
        Write(cipher.Encipher(authenticated ? m_replies.authenticated : "Fail") + "\r\n");
        if (!authenticated)
            co_return;
        co_await ReadLine(); // user
        co_await ReadLine(); // PC
        Write("OK\r\n" + m_replies.userOffer);
        if (co_await ReadLine() == "Y")
            Write(m_replies.userBlock);
        Write(m_replies.pcOffer);
        if (co_await ReadLine() == "Y")
            Write(m_replies.pcBlock);
    }

    void Write(const std::string& text) { m_output += text; }

    asio::awaitable<void> Flush() {
        if (m_output.empty())
            co_return;
        co_await asio::async_write(m_socket, asio::buffer(m_output), asio::use_awaitable);
        m_output.clear();
    }

    asio::awaitable<std::string> ReadLine() {
        co_await Flush();
        for (;;) {
            const auto end = m_input.find('\n');
            if (end != std::string::npos) {
                std::string line = m_input.substr(0, end);
                m_input.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                co_return line;
            }
            if (m_input.size() > LineChannel::DefaultMaxLineLength)
                throw std::runtime_error("line too long");
            const std::size_t count =
                co_await m_socket.async_read_some(asio::buffer(m_chunk), asio::use_awaitable);
            m_input.append(m_chunk.data(), count);
        }
    }

    tcp::socket m_socket;
    const FixedReplies& m_replies;
    std::string m_input;
    std::string m_output;
    std::array<char, 4096> m_chunk{};
};

asio::awaitable<void> Serve(tcp::socket socket, const FixedReplies& replies) {
    Connection connection(std::move(socket), replies);
    co_await connection.Run();
}

// An I/O thread with its own io_context; a connection stays on the worker
// that accepted it.
struct Worker {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
};

asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor,
                                 std::vector<std::unique_ptr<Worker>>& workers,
                                 const FixedReplies& replies) {
    asio::steady_timer pause(acceptor.get_executor());
    for (std::size_t next = 0; acceptor.is_open(); ++next) {
        Worker& target = *workers[next % workers.size()];
        std::error_code error;
        tcp::socket socket = co_await acceptor.async_accept(
            target.io, asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::operation_aborted)
            break;
        if (error) {
            // Out of descriptors: give the system a moment instead of spinning.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        asio::co_spawn(target.io, Serve(std::move(socket), replies), asio::detached);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if ((name != "--port" && name != "--session-text" && name != "--threads") ||
            i + 1 >= argc) {
            std::fprintf(stderr, "usage: reference_server [--port P] [--session-text TEXT] "
                                 "[--threads N]\n");
            return 2;
        }
        options[name] = argv[++i];
    }
    const long port = options.count("--port") ? std::atol(options["--port"].c_str()) : 5970;
    long threads = options.count("--threads") ? std::atol(options["--threads"].c_str()) : 0;
    if (port < 0 || port > 65535 || threads < 0 || threads > 64) {
        std::fprintf(stderr, "reference_server: port 0-65535, threads 0-64\n");
        return 2;
    }
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());

    EnsureCryptoLibrary();
    FixedReplies replies;
    replies.sessionText =
        options.count("--session-text") ? options["--session-text"] : DefaultSessionText;
    // The version HoraSrv announces: its file's version note; ours is the same.
    replies.authenticated = "OK " + FileVersionText(platform::FileSystem().ExecutablePath());
    const TTimeTemplate userTemplate = bench::BenchTemplate(0);
    const TTimeTemplate pcTemplate = bench::BenchTemplate(1);
    replies.userOffer = FixedReplies::Offer(userTemplate);
    replies.userBlock = FixedReplies::Block(userTemplate);
    replies.pcOffer = FixedReplies::Offer(pcTemplate);
    replies.pcBlock = FixedReplies::Block(pcTemplate);

    std::vector<std::unique_ptr<Worker>> workers;
    for (long i = 0; i < threads; ++i)
        workers.push_back(std::make_unique<Worker>());
    auto acceptor = std::make_unique<tcp::acceptor>(workers.front()->io);
    try {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                     static_cast<unsigned short>(port));
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "reference_server: cannot listen on port %ld: %s\n", port,
                     error.what());
        return 1;
    }

    asio::io_context control(1);
    asio::signal_set signals(control, SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code&, int) { control.stop(); });
    asio::co_spawn(workers.front()->io, AcceptLoop(*acceptor, workers, replies), asio::detached);
    for (auto& worker : workers) {
        Worker* w = worker.get();
        w->thread = std::thread([w] { w->io.run(); });
    }
    std::cout << "reference_server: listening on port " << acceptor->local_endpoint().port()
              << std::endl;
    control.run();

    // Connections still open are simply dropped with their io_context.
    for (auto& worker : workers)
        worker->io.stop();
    for (auto& worker : workers)
        worker->thread.join();
    acceptor.reset();
    workers.clear();
    return 0;
}
