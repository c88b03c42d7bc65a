#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace horalis {

// Splits received bytes into lines: a line ends at a line feed, and one
// carriage return right before it is dropped. The buffer never holds more
// than one line's worth of unread bytes beyond the limit, so a peer that
// never sends a line feed cannot make it grow. Bytes after a line stay
// buffered for the next line or for a binary block.
class LineBuffer {
public:
    static constexpr std::size_t DefaultMaxLineLength = 16384;

    enum class Result { Line, NeedMore, TooLong };

    explicit LineBuffer(std::size_t maxLineLength = DefaultMaxLineLength)
        : m_maxLineLength(maxLineLength) {}

    std::size_t MaxLineLength() const { return m_maxLineLength; }

    void Append(std::string_view bytes);

    // Line: `line` holds the next line without its terminator. NeedMore: no
    // complete line yet. TooLong: the next line exceeds the limit (whether
    // or not its end has arrived); the buffer is then of no further use.
    Result TakeLine(std::string& line);

    // Unread bytes.
    std::size_t Size() const { return m_data.size() - m_start; }
    std::string_view Peek() const { return std::string_view(m_data).substr(m_start); }
    // Removes up to `count` unread bytes and returns them.
    std::string Take(std::size_t count);

private:
    void Consume(std::size_t count);

    std::size_t m_maxLineLength;
    std::string m_data;
    std::size_t m_start = 0;   // first unread byte
    std::size_t m_scanned = 0; // unread bytes already known to hold no line feed
};

} // namespace horalis
