/*
 * Tests MemoryLineChannel, which reads from a fixed input string and records what it sends. Writes
 * are queued and go out as one send on Flush or before a read. Lines end in CR LF, and blocks
 * carry a 4-byte big-endian length. Reads throw ChannelError, whose kind tells end of input, an
 * overlong line and an oversized block apart. The helpers run each coroutine on its own io_context
 * and recover that exception.
 */
#include "net/MemoryLineChannel.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace horalis {
namespace {

// Runs a coroutine to its end and returns what it threw, if anything.
std::exception_ptr RunCoroutine(std::function<asio::awaitable<void>()> body) {
    // io.run() returns once the spawned coroutine ends; get() then rethrows whatever the coroutine
    // threw.
    asio::io_context io;
    auto done = asio::co_spawn(io, body(), asio::use_future);
    io.run();
    try {
        done.get();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Anything other than a ChannelError is flagged as a test failure and mapped to Failed.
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

TEST(MemoryLineChannelTest, WritesEndWithCrLfAndInnerBreaksBecomeSpaces) {
    MemoryLineChannel channel("");
    channel.WriteLine("OK");
    channel.WriteLine("");
    // A CR LF inside the text becomes two spaces and a lone LF one, so "a\r\nb\nc" goes out as "a
    // b c" and cannot split the line on the wire.
    channel.WriteLine("a\r\nb\nc");
    EXPECT_EQ(RunCoroutine([&]() -> asio::awaitable<void> { co_await channel.Flush(); }), nullptr);
    EXPECT_EQ(channel.Sent(), "OK\r\n\r\na  b c\r\n");
}

TEST(MemoryLineChannelTest, BlockHasABigEndianLength) {
    MemoryLineChannel channel("");
    // 0x0102 = 258 bytes, so the prefix is 00 00 01 02; the empty block that follows is just four
    // zero bytes.
    channel.WriteBlock(std::string(0x0102, 'z'));
    channel.WriteBlock("");
    RunCoroutine([&]() -> asio::awaitable<void> { co_await channel.Flush(); });
    ASSERT_EQ(channel.Sent().size(), 4u + 0x0102 + 4u);
    EXPECT_EQ(channel.Sent().substr(0, 4), std::string("\0\0\x01\x02", 4));
    EXPECT_EQ(channel.Sent().substr(4 + 0x0102), std::string(4, '\0'));
}

TEST(MemoryLineChannelTest, AReadSendsWhatWasWrittenBeforeIt) {
    MemoryLineChannel channel("answer\r\n");
    channel.WriteLine("question");
    std::string answer;
    RunCoroutine([&]() -> asio::awaitable<void> {
        // Nothing has been sent when the coroutine starts; the queued line goes out in a single
        // send once ReadLine begins waiting.
        EXPECT_EQ(channel.Sent(), "");
        answer = co_await channel.ReadLine();
    });
    EXPECT_EQ(answer, "answer");
    EXPECT_EQ(channel.Sent(), "question\r\n");
    EXPECT_EQ(channel.SendCount(), 1u);
}

TEST(MemoryLineChannelTest, BlocksAndLinesMixAndEndOfInputIsClosed) {
    // The input is a 2-byte block "hi", the line "N", then a prefix claiming 9 bytes with only the
    // 5 of "short" left, so the third read ends with Closed.
    MemoryLineChannel channel(std::string("\0\0\0\x02hiN\r\n\0\0\0\x09short", 16));
    std::string block, line;
    auto error = RunCoroutine([&]() -> asio::awaitable<void> {
        block = co_await channel.ReadBlock(100);
        line = co_await channel.ReadLine();
        co_await channel.ReadBlock(100);
    });
    EXPECT_EQ(block, "hi");
    EXPECT_EQ(line, "N");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(KindOf(error), ChannelError::Kind::Closed);
}

TEST(MemoryLineChannelTest, FailuresCarryTheirKind) {
    struct Case {
        std::string input;
        bool block;
        ChannelError::Kind kind;
    };
    // 16385 is one over the default line limit, "\0\0\x10\0" claims 4096 bytes against a limit of
    // 0x0fff = 4095, and two bytes are not a whole length prefix.
    const std::vector<Case> cases = {
        {"", false, ChannelError::Kind::Closed},
        {"unterminated", false, ChannelError::Kind::Closed},
        {std::string(16385, 'x') + "\n", false, ChannelError::Kind::LineTooLong},
        {std::string("\0\0\x10\0", 4), true, ChannelError::Kind::BlockTooLarge},
        {std::string("\0\0", 2), true, ChannelError::Kind::Closed},
    };
    for (const auto& c : cases) {
        MemoryLineChannel channel(c.input);
        auto error = RunCoroutine([&]() -> asio::awaitable<void> {
            if (c.block)
                co_await channel.ReadBlock(0x0fff);
            else
                co_await channel.ReadLine();
        });
        ASSERT_NE(error, nullptr) << c.input.size();
        EXPECT_EQ(KindOf(error), c.kind) << c.input.size();
    }
}

} // namespace
} // namespace horalis
