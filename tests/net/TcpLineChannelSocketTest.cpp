/*
 * Runs TcpLineChannel over a real loopback connection. ChannelPair accepts one connection and
 * serves it with a coroutine body on a separate io_context thread, while the test plays the peer
 * through a blocking socket. The tests check the wire format and that a line and a large block
 * arriving together are split correctly. They also check that the time limit ends a stalled read
 * or write with TimedOut and counts per wait, and that peer failures end reads with the matching
 * ChannelError kind. For each pair, the calls go in this order: construct, Serve, talk through
 * Peer, then Result.
 */
#include "net/TcpLineChannel.h"
#include "support/Waiting.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace horalis {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// One accepted connection served by `body` on its own io_context thread; the
// test talks to it through a plain blocking socket.
class ChannelPair {
public:
    // Port 0 lets the system choose a free port; the peer connects at once, so the accept in Serve
    // finds the connection already queued.
    ChannelPair() : m_acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        m_peer.connect(m_acceptor.local_endpoint());
    }
    // Closing the peer first gives a body that is still reading an end of input, so the io_context
    // can run out of work and the join can return.
    ~ChannelPair() {
        std::error_code ignored;
        m_peer.close(ignored);
        if (m_thread.joinable())
            m_thread.join();
    }

    // Starts `body` with a channel over the accepted socket.
    void Serve(std::chrono::milliseconds limit,
               std::function<asio::awaitable<void>(TcpLineChannel&)> body) {
        // Serve is meant to be called once per pair: a second call would assign to a joinable
        // std::thread, which terminates the program.
        tcp::socket accepted = m_acceptor.accept();
        m_result = asio::co_spawn(
            m_io,
            [limit, body, socket = std::move(accepted)]() mutable -> asio::awaitable<void> {
                TcpLineChannel channel(std::move(socket), limit);
                co_await body(channel);
            },
            asio::use_future);
        // The thread starts after the coroutine is spawned, so run() has work to do and does not
        // return at once.
        m_thread = std::thread([this] { m_io.run(); });
    }

    // Waits for the body's end (generously) and returns what it threw.
    std::exception_ptr Result() {
        // A body that hangs is reported as an error after 30 seconds instead of blocking the test
        // forever.
        if (m_result.wait_for(30s) != std::future_status::ready)
            return std::make_exception_ptr(std::runtime_error("body did not end"));
        try {
            m_result.get();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    tcp::socket& Peer() { return m_peer; }

    std::string PeerReadAll() {
        std::string all;
        std::error_code error;
        char chunk[4096];
        for (;;) {
            // Reads until any error, end of input included, and returns what arrived before it.
            const std::size_t n = m_peer.read_some(asio::buffer(chunk), error);
            if (error)
                return all;
            all.append(chunk, n);
        }
    }

private:
    // m_io is declared first because the acceptor and peer socket are constructed with it, and
    // members are initialised in declaration order.
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    tcp::socket m_peer{m_io};
    std::future<void> m_result;
    std::thread m_thread;
};

ChannelError::Kind KindOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ChannelError& e) {
        return e.ErrorKind();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    return ChannelError::Kind::Failed;
}

TEST(TcpLineChannelSocketTest, ExchangesLinesAndBlocksWithARawPeer) {
    ChannelPair pair;
    std::string received, block;
    pair.Serve(10000ms, [&](TcpLineChannel& channel) -> asio::awaitable<void> {
        channel.WriteLine("Hello");
        channel.WriteLine("");
        received = co_await channel.ReadLine();
        block = co_await channel.ReadBlock(1 << 20);
        channel.WriteBlock("xyz");
        channel.WriteLine("N");
        co_await channel.Flush();
    });
    // The peer sends a line and a block of 300000 bytes in one go, so the
    // channel must split its buffered bytes between the two.
    std::string request = "GET\r\n";
    // The four bytes are the big-endian length of the 300000-byte block that follows, sent in the
    // same write as the line.
    request += std::string("\x00\x04\x93\xe0", 4) + std::string(300000, 'b');
    asio::write(pair.Peer(), asio::buffer(request));
    // Shutting down only the sending side lets the peer keep reading until the channel closes its
    // socket.
    pair.Peer().shutdown(tcp::socket::shutdown_send);
    // The 19 bytes are "Hello\r\n", the empty line, the 4-byte prefix of 3, "xyz" and "N\r\n"; the
    // lines written before ReadLine went out before it waited.
    EXPECT_EQ(pair.PeerReadAll(), std::string("Hello\r\n\r\n\0\0\0\x03xyzN\r\n", 19));
    EXPECT_EQ(pair.Result(), nullptr);
    EXPECT_EQ(received, "GET");
    EXPECT_EQ(block, std::string(300000, 'b'));
}

TEST(TcpLineChannelSocketTest, SilentPeerTimesOut) {
    ChannelPair pair;
    const auto start = std::chrono::steady_clock::now();
    pair.Serve(300ms, [](TcpLineChannel& channel) -> asio::awaitable<void> {
        co_await channel.ReadLine();
    });
    // With no LF sent, ReadLine keeps waiting until the 300 ms limit expires.
    asio::write(pair.Peer(), asio::buffer(std::string("half a line")));
    auto error = pair.Result();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(KindOf(error), ChannelError::Kind::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // The channel closed the connection.
    EXPECT_EQ(pair.PeerReadAll(), "");
}

TEST(TcpLineChannelSocketTest, TheLimitAppliesToEachWaitNotToTheConversation) {
    constexpr auto Limit = 400ms;
    ChannelPair pair;
    // The counter is atomic because the body increments it on the io_context thread while the test
    // thread reads it.
    std::atomic<int> lines = 0;
    pair.Serve(Limit, [&](TcpLineChannel& channel) -> asio::awaitable<void> {
        for (;;) {
            const std::string line = co_await channel.ReadLine();
            if (line == "end")
                co_return;
            ++lines;
        }
    });
    // One line at a time, each once the channel has taken the one before,
    // until the conversation has outlasted the limit three times.
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    // Each tick is sent only after the previous one was counted, so every single wait stays short
    // while the whole loop outlasts 3 × 400 ms.
    while (std::chrono::steady_clock::now() - start < 3 * Limit) {
        asio::write(pair.Peer(), asio::buffer(std::string("tick\r\n")));
        ++sent;
        ASSERT_TRUE(test::WaitUntil([&] { return lines == sent; })) << sent;
    }
    asio::write(pair.Peer(), asio::buffer(std::string("end\r\n")));
    EXPECT_EQ(pair.Result(), nullptr);
    EXPECT_EQ(lines, sent);
}

TEST(TcpLineChannelSocketTest, PeerThatDoesNotReadTimesOutTheWrite) {
    ChannelPair pair;
    pair.Serve(300ms, [](TcpLineChannel& channel) -> asio::awaitable<void> {
        // Far more than the socket buffers of both ends hold.
        channel.WriteBlock(std::string(64u << 20, 'w'));
        co_await channel.Flush();
    });
    auto error = pair.Result();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(KindOf(error), ChannelError::Kind::TimedOut);
}

TEST(TcpLineChannelSocketTest, PeerFailuresEndTheReadWithTheirKind) {
    struct Case {
        const char* name;
        std::string sent;
        bool block;
        ChannelError::Kind kind;
    };
    // "GE" and a block prefix claiming 16 bytes with 5 sent end as Closed, 100000 characters
    // without LF report LineTooLong rather than Closed, and "\0\x10\0\0" claims 1048576 bytes
    // against a 4096 limit.
    const std::vector<Case> cases = {
        {"close before a line", "GE", false, ChannelError::Kind::Closed},
        {"close inside a block", std::string("\0\0\0\x10", 4) + "short", true,
         ChannelError::Kind::Closed},
        {"line of 16385 characters", std::string(16385, 'L') + "\r\n", false,
         ChannelError::Kind::LineTooLong},
        {"endless line", std::string(100000, 'L'), false, ChannelError::Kind::LineTooLong},
        {"block above the reader's limit", std::string("\0\x10\0\0", 4), true,
         ChannelError::Kind::BlockTooLarge},
    };
    for (const auto& c : cases) {
        ChannelPair pair;
        pair.Serve(10000ms, [&](TcpLineChannel& channel) -> asio::awaitable<void> {
            if (c.block)
                co_await channel.ReadBlock(4096);
            else
                co_await channel.ReadLine();
        });
        // Errors are ignored because the channel may already have failed and closed its end while
        // the peer is still writing.
        std::error_code ignored;
        asio::write(pair.Peer(), asio::buffer(c.sent), ignored);
        pair.Peer().shutdown(tcp::socket::shutdown_send, ignored);
        auto error = pair.Result();
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(KindOf(error), c.kind) << c.name;
    }
}

} // namespace
} // namespace horalis
