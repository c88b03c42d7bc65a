#pragma once

#include "net/LineBuffer.h"
#include "net/LineChannel.h"

#include <string>

namespace horalis {

// A channel over bytes held in memory: reads take from the given input and
// fail with Closed at its end; flushed output collects in Sent(). For
// driving a conversation without a socket (tests, fuzzing).
class MemoryLineChannel : public LineChannel {
public:
    explicit MemoryLineChannel(std::string_view input,
                               std::size_t maxLineLength = DefaultMaxLineLength);

    asio::awaitable<std::string> ReadLine() override;
    asio::awaitable<std::string> ReadBlock(std::size_t maxSize) override;
    asio::awaitable<void> Flush() override;

    // More input, as if the peer had sent it later.
    void AddInput(std::string_view bytes) { m_input.Append(bytes); }
    const std::string& Sent() const { return m_sent; }
    std::string TakeSent();
    // Number of flushes that carried data: how many sends a socket would make.
    std::size_t SendCount() const { return m_sendCount; }

private:
    LineBuffer m_input;
    std::string m_sent;
    std::size_t m_sendCount = 0;
};

} // namespace horalis
