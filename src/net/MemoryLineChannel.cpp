/*
 * A LineChannel over in-memory input. Reads take from a LineBuffer; when it holds too little, they
 * ask the starved callback for more, and they fail with Closed once it adds nothing. Flush moves
 * pending output into the sent string and counts each non-empty flush.
 */
#include "net/MemoryLineChannel.h"

namespace horalis {

MemoryLineChannel::MemoryLineChannel(std::string_view input, std::size_t maxLineLength)
    : m_input(maxLineLength) {
    m_input.Append(input);
}

bool MemoryLineChannel::Starved() {
    if (!m_onStarved)
        return false;
    const std::size_t before = m_input.Size();
    m_onStarved(*this);
    // Only growth counts, so a callback that runs but adds no bytes ends the read instead of
    // looping forever.
    return m_input.Size() > before;
}

asio::awaitable<std::string> MemoryLineChannel::ReadLine() {
    co_await Flush();
    std::string line;
    for (;;) {
        switch (m_input.TakeLine(line)) {
        case LineBuffer::Result::Line:
            co_return line;
        case LineBuffer::Result::TooLong:
            throw ChannelError(ChannelError::Kind::LineTooLong, "Line too long");
        case LineBuffer::Result::NeedMore:
            break;
        }
        if (!Starved())
            throw ChannelError(ChannelError::Kind::Closed, "Connection closed by peer");
    }
}

asio::awaitable<std::string> MemoryLineChannel::ReadBlock(std::size_t maxSize) {
    co_await Flush();
    while (m_input.Size() < 4) {
        if (!Starved())
            throw ChannelError(ChannelError::Kind::Closed, "Connection closed by peer");
    }
    const std::uint32_t length = DecodeBlockLength(m_input.Peek());
    // The announced length is checked before waiting for the body, so an oversize block is refused
    // without buffering it.
    if (length > maxSize)
        throw ChannelError(ChannelError::Kind::BlockTooLarge, "Block too large");
    // The header is still unread here, so at least four bytes are buffered and the subtraction
    // cannot wrap.
    while (m_input.Size() - 4 < length) {
        if (!Starved())
            throw ChannelError(ChannelError::Kind::Closed, "Connection closed by peer");
    }
    m_input.Take(4);
    co_return m_input.Take(length);
}

asio::awaitable<void> MemoryLineChannel::Flush() {
    std::string output = TakeOutput();
    if (!output.empty()) {
        m_sent += output;
        ++m_sendCount;
    }
    co_return;
}

std::string MemoryLineChannel::TakeSent() {
    std::string sent;
    sent.swap(m_sent);
    return sent;
}

} // namespace horalis
