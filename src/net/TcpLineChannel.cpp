#include "net/TcpLineChannel.h"

#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>

namespace horalis {

struct TcpLineChannel::State {
    State(asio::ip::tcp::socket s, Clock::duration limit, std::size_t maxLineLength)
        : socket(std::move(s)), timer(socket.get_executor()), timeLimit(limit),
          input(maxLineLength) {}

    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    Clock::duration timeLimit;
    Clock::time_point deadline{};
    bool waiting = false;  // an operation that needs the peer is in progress
    bool timedOut = false; // the watchdog closed the socket
    bool closed = false;   // no more watching
    LineBuffer input;
    std::array<char, 4096> chunk{};
};

TcpLineChannel::TcpLineChannel(asio::ip::tcp::socket socket, Clock::duration timeLimit,
                               std::size_t maxLineLength)
    : m_state(std::make_shared<State>(std::move(socket), timeLimit, maxLineLength)) {
    std::error_code ignored;
    // Each flush is one whole message; waiting to fill a segment only adds delay.
    m_state->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    ArmWatchdog(m_state);
}

TcpLineChannel::~TcpLineChannel() {
    Close();
}

void TcpLineChannel::Close() {
    m_state->closed = true;
    m_state->timer.cancel();
    std::error_code ignored;
    m_state->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_state->socket.close(ignored);
}

bool TcpLineChannel::IsOpen() const {
    return m_state->socket.is_open();
}

std::string TcpLineChannel::PeerAddress() const {
    std::error_code error;
    const auto endpoint = m_state->socket.remote_endpoint(error);
    return error ? std::string() : endpoint.address().to_string();
}

asio::any_io_executor TcpLineChannel::Executor() const {
    return m_state->socket.get_executor();
}

// The watchdog wakes at the deadline of the current wait, or one time limit
// from now while nothing waits; a wait that begins later has a later
// deadline, so the timer never has to be moved earlier.
void TcpLineChannel::ArmWatchdog(const std::shared_ptr<State>& state) {
    state->timer.expires_at(state->waiting ? state->deadline : Clock::now() + state->timeLimit);
    state->timer.async_wait([state](const std::error_code&) {
        if (state->closed)
            return;
        if (state->waiting && Clock::now() >= state->deadline) {
            state->timedOut = true;
            std::error_code ignored;
            state->socket.close(ignored);
            return;
        }
        ArmWatchdog(state);
    });
}

void TcpLineChannel::BeginWait() {
    m_state->deadline = Clock::now() + m_state->timeLimit;
    m_state->waiting = true;
}

void TcpLineChannel::EndWait() {
    m_state->waiting = false;
}

void TcpLineChannel::Fail(const std::error_code& error) const {
    if (m_state->timedOut)
        throw ChannelError(ChannelError::Kind::TimedOut, "Time limit reached");
    if (error == asio::error::eof || error == asio::error::connection_reset ||
        error == asio::error::broken_pipe || error == asio::error::operation_aborted ||
        error == asio::error::bad_descriptor || error == asio::error::not_connected)
        throw ChannelError(ChannelError::Kind::Closed, "Connection closed");
    throw ChannelError(ChannelError::Kind::Failed, error.message());
}

asio::awaitable<void> TcpLineChannel::ReadSome() {
    if (!m_state->socket.is_open())
        Fail(asio::error::bad_descriptor);
    std::error_code error;
    BeginWait();
    const std::size_t count = co_await m_state->socket.async_read_some(
        asio::buffer(m_state->chunk), asio::redirect_error(asio::use_awaitable, error));
    EndWait();
    if (error)
        Fail(error);
    m_state->input.Append(std::string_view(m_state->chunk.data(), count));
}

asio::awaitable<std::string> TcpLineChannel::ReadLine() {
    co_await Flush();
    std::string line;
    for (;;) {
        switch (m_state->input.TakeLine(line)) {
        case LineBuffer::Result::Line:
            co_return line;
        case LineBuffer::Result::TooLong:
            throw ChannelError(ChannelError::Kind::LineTooLong, "Line too long");
        case LineBuffer::Result::NeedMore:
            co_await ReadSome();
            break;
        }
    }
}

asio::awaitable<std::string> TcpLineChannel::ReadBlock(std::size_t maxSize) {
    co_await Flush();
    while (m_state->input.Size() < 4)
        co_await ReadSome();
    const std::uint32_t length = DecodeBlockLength(m_state->input.Peek());
    if (length > maxSize)
        throw ChannelError(ChannelError::Kind::BlockTooLarge, "Block too large");
    m_state->input.Take(4);
    std::string block = m_state->input.Take(length);
    if (block.size() < length) {
        const std::size_t have = block.size();
        block.resize(length);
        std::error_code error;
        BeginWait();
        co_await asio::async_read(m_state->socket, asio::buffer(block.data() + have, length - have),
                                  asio::redirect_error(asio::use_awaitable, error));
        EndWait();
        if (error)
            Fail(error);
    }
    co_return block;
}

asio::awaitable<void> TcpLineChannel::Flush() {
    if (PendingOutput() == 0)
        co_return;
    if (!m_state->socket.is_open())
        Fail(asio::error::bad_descriptor);
    const std::string output = TakeOutput();
    std::error_code error;
    BeginWait();
    co_await asio::async_write(m_state->socket, asio::buffer(output),
                               asio::redirect_error(asio::use_awaitable, error));
    EndWait();
    if (error)
        Fail(error);
}

} // namespace horalis
