#pragma once

#include "net/LineBuffer.h"
#include "net/LineChannel.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace horalis {

// A line channel over a connected TCP socket. Every wait for the peer (a read,
// or a write the peer does not take) is bounded by the time limit; when it
// passes, the socket is closed and the operation fails with TimedOut.
//
// The socket's executor must run one handler at a time (an io_context run by
// one thread, or a strand): the channel and its watchdog share it.
class TcpLineChannel : public LineChannel {
public:
    using Clock = std::chrono::steady_clock;

    TcpLineChannel(asio::ip::tcp::socket socket, Clock::duration timeLimit,
                   std::size_t maxLineLength = DefaultMaxLineLength);
    ~TcpLineChannel() override;
    TcpLineChannel(const TcpLineChannel&) = delete;
    TcpLineChannel& operator=(const TcpLineChannel&) = delete;

    asio::awaitable<std::string> ReadLine() override;
    asio::awaitable<std::string> ReadBlock(std::size_t maxSize) override;
    asio::awaitable<void> Flush() override;

    // Closes the socket at once; a pending operation fails with Closed. Call
    // on the socket's executor.
    void Close();
    bool IsOpen() const;
    // The peer's address as text ("" when unknown).
    std::string PeerAddress() const;
    asio::any_io_executor Executor() const;

private:
    struct State;

    asio::awaitable<void> ReadSome();
    void BeginWait();
    void EndWait();
    [[noreturn]] void Fail(const std::error_code& error) const;
    static void ArmWatchdog(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state; // shared with the watchdog's pending wait
};

} // namespace horalis
