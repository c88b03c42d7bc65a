#pragma once

#include "net/LineBuffer.h"
#include "net/LineChannel.h"

#include <functional>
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
    // Called when a read finds too little input, after everything written
    // has been flushed to Sent(): a scripted peer answers here with
    // AddInput. When it adds nothing, the read fails with Closed.
    void SetOnStarved(std::function<void(MemoryLineChannel&)> onStarved) {
        m_onStarved = std::move(onStarved);
    }
    const std::string& Sent() const { return m_sent; }
    std::string TakeSent();
    // Number of flushes that carried data: how many sends a socket would make.
    std::size_t SendCount() const { return m_sendCount; }

private:
    bool Starved();

    LineBuffer m_input;
    std::function<void(MemoryLineChannel&)> m_onStarved;
    std::string m_sent;
    std::size_t m_sendCount = 0;
};

} // namespace horalis
