#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace horalis {

// Why a channel operation failed. Every failure ends the conversation: the
// peer and we no longer agree where we are in it.
class ChannelError : public std::runtime_error {
public:
    enum class Kind {
        Closed,        // the peer closed the connection, or we did
        TimedOut,      // the peer was silent (or did not read) for too long
        LineTooLong,   // a received line exceeded the limit
        BlockTooLarge, // a received block announced more than the reader accepts
        Failed,        // any other transport error
    };

    ChannelError(Kind kind, const std::string& message)
        : std::runtime_error(message), m_kind(kind) {}

    Kind ErrorKind() const { return m_kind; }

private:
    Kind m_kind;
};

// A conversation of text lines and binary blocks:
// - a line we write ends with CR LF; CR or LF inside it become spaces, so
//   no text can split into two lines at the peer;
// - a line we read ends at LF, and a CR right before it is dropped; a line
//   longer than the limit fails the read;
// - a block is a 4-byte big-endian length followed by that many bytes.
// Writes are collected and sent by Flush(); every read flushes first, so a
// request always reaches the peer before we wait for its answer, and the
// lines of one answer travel together.
class LineChannel {
public:
    static constexpr std::size_t DefaultMaxLineLength = 16384;

    virtual ~LineChannel() = default;

    virtual asio::awaitable<std::string> ReadLine() = 0;
    // Fails with BlockTooLarge when the announced length exceeds `maxSize`.
    virtual asio::awaitable<std::string> ReadBlock(std::size_t maxSize) = 0;
    virtual asio::awaitable<void> Flush() = 0;

    void WriteLine(std::string_view line);
    void WriteBlock(std::string_view data);

    // Bytes written but not yet flushed.
    std::size_t PendingOutput() const { return m_output.size(); }

protected:
    // Hands the collected output to the implementation and clears it.
    std::string TakeOutput();
    static std::uint32_t DecodeBlockLength(std::string_view header);

private:
    std::string m_output;
};

} // namespace horalis
