/*
 * Exercises LineBuffer, which collects appended bytes and hands them out either as lines ending at
 * LF or as raw byte counts through Take. One CR before the LF is dropped, and lines and raw bytes
 * can be interleaved on one buffer. TakeLine answers Line, NeedMore or TooLong, and the length
 * limit, 16384 by default, counts only the text before the terminator. Partial input stays
 * buffered until a later Append completes it.
 */
#include "net/LineBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horalis {
namespace {

// Stops at the first result that is not Line, so a trailing NeedMore or TooLong ends the list
// without being reported.
std::vector<std::string> AllLines(LineBuffer& buffer) {
    std::vector<std::string> lines;
    std::string line;
    while (buffer.TakeLine(line) == LineBuffer::Result::Line)
        lines.push_back(line);
    return lines;
}

TEST(LineBufferTest, SplitsAtLineFeedAndDropsOneCarriageReturnBeforeIt) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
        std::string rest;
    };
    // Only a CR directly before the LF is dropped: "a\r\r\n" keeps one CR, a CR inside a line
    // stays, and a lone "\r" with no LF is left pending as the rest.
    const std::vector<Case> cases = {
        {"GET\r\n", {"GET"}, ""},   {"GET\n", {"GET"}, ""},
        {"a\r\r\n", {"a\r"}, ""},   {"\r\n\n", {"", ""}, ""},
        {"a\rb\nc", {"a\rb"}, "c"}, {"one\r\ntwo\r\nthr", {"one", "two"}, "thr"},
        {"no end", {}, "no end"},   {"\r", {}, "\r"},
    };
    for (const auto& c : cases) {
        LineBuffer buffer;
        buffer.Append(c.input);
        EXPECT_EQ(AllLines(buffer), c.lines) << c.input;
        EXPECT_EQ(buffer.Peek(), c.rest) << c.input;
    }
}

TEST(LineBufferTest, LinesArrivingInPiecesAreJoined) {
    LineBuffer buffer;
    const std::string text = "first line\r\nsecond\r\n";
    std::vector<std::string> lines;
    std::string line;
    // Feeding one byte at a time splits each CR LF pair across Append calls, so a trailing CR must
    // stay pending until its LF arrives.
    for (char ch : text) {
        buffer.Append(std::string_view(&ch, 1));
        while (buffer.TakeLine(line) == LineBuffer::Result::Line)
            lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second"}));
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST(LineBufferTest, LimitCountsTheLineWithoutItsTerminator) {
    const std::size_t limit = 16384;
    struct Case {
        std::string input;
        LineBuffer::Result result;
    };
    // 16384 characters plus either terminator is exactly at the limit and passes, while one
    // character more fails whether or not the line end has arrived.
    const std::vector<Case> cases = {
        {std::string(limit, 'x') + "\r\n", LineBuffer::Result::Line},
        {std::string(limit, 'x') + "\n", LineBuffer::Result::Line},
        {std::string(limit + 1, 'x') + "\r\n", LineBuffer::Result::TooLong},
        {std::string(limit + 1, 'x') + "\n", LineBuffer::Result::TooLong},
        // The end of a line that is already too long need not arrive.
        {std::string(limit + 2, 'x'), LineBuffer::Result::TooLong},
        // Could still end as a line of the limit plus CR LF.
        {std::string(limit, 'x') + "\r", LineBuffer::Result::NeedMore},
    };
    for (const auto& c : cases) {
        LineBuffer buffer;
        buffer.Append(c.input);
        std::string line;
        EXPECT_EQ(buffer.TakeLine(line), c.result) << c.input.size();
        if (c.result == LineBuffer::Result::Line) {
            EXPECT_EQ(line.size(), limit);
        }
    }
}

TEST(LineBufferTest, ExactLimitIsReached) {
    // With a limit of 4, "abcd" is taken and "abcde" is TooLong even though its CR LF is already
    // buffered.
    LineBuffer buffer(4);
    std::string line;
    buffer.Append("abcd\r\nabcde\r\n");
    ASSERT_EQ(buffer.TakeLine(line), LineBuffer::Result::Line);
    EXPECT_EQ(line, "abcd");
    EXPECT_EQ(buffer.TakeLine(line), LineBuffer::Result::TooLong);
}

TEST(LineBufferTest, BytesAfterALineStayForABlock) {
    LineBuffer buffer;
    // The explicit length 13 keeps the NUL bytes, which would otherwise end the string at the
    // first one.
    buffer.Append(std::string("Y\r\n\0\0\0\x03xyzN\r\n", 13));
    std::string line;
    ASSERT_EQ(buffer.TakeLine(line), LineBuffer::Result::Line);
    EXPECT_EQ(line, "Y");
    // Take returns the raw bytes after the line, and the next TakeLine starts right after them.
    EXPECT_EQ(buffer.Take(4), std::string("\0\0\0\x03", 4));
    EXPECT_EQ(buffer.Take(3), "xyz");
    ASSERT_EQ(buffer.TakeLine(line), LineBuffer::Result::Line);
    EXPECT_EQ(line, "N");
    // With nothing buffered, Take(10) returns an empty string.
    EXPECT_EQ(buffer.Take(10), "");
}

TEST(LineBufferTest, ALongConversationDoesNotAccumulate) {
    LineBuffer buffer;
    std::string line;
    for (int i = 0; i < 100000; ++i) {
        // Each round leaves "partial" pending through a NeedMore and completes it with the next
        // Append; Size 0 after 100000 rounds shows no byte is left behind.
        buffer.Append("some command line\r\npartial");
        ASSERT_EQ(buffer.TakeLine(line), LineBuffer::Result::Line);
        ASSERT_EQ(buffer.TakeLine(line), LineBuffer::Result::NeedMore);
        buffer.Append(" rest\r\n");
        ASSERT_EQ(buffer.TakeLine(line), LineBuffer::Result::Line);
        ASSERT_EQ(line, "partial rest");
    }
    EXPECT_EQ(buffer.Size(), 0u);
}

} // namespace
} // namespace horalis
