/*
 * Keeps received bytes in one string with a read position, and takes lines and raw blocks from the
 * front. Consumed bytes are dropped once all of them are read, or once enough have piled up before
 * the next append.
 */
#include "net/LineBuffer.h"

#include <algorithm>

namespace horalis {

void LineBuffer::Append(std::string_view bytes) {
    // Compact before growing so that a long conversation reuses the space.
    if (m_start > 0 && (m_start == m_data.size() || m_start >= 4096)) {
        m_data.erase(0, m_start);
        m_start = 0;
    }
    m_data.append(bytes);
}

LineBuffer::Result LineBuffer::TakeLine(std::string& line) {
    const std::string_view unread = Peek();
    // The search resumes where the last NeedMore stopped, so a line that arrives in pieces is
    // scanned only once.
    const std::size_t end = unread.find('\n', m_scanned);
    if (end == std::string_view::npos) {
        m_scanned = unread.size();
        // Allow for the carriage return that may precede the line feed.
        return unread.size() > m_maxLineLength + 1 ? Result::TooLong : Result::NeedMore;
    }
    std::size_t length = end;
    if (length > 0 && unread[length - 1] == '\r')
        --length;
    if (length > m_maxLineLength)
        return Result::TooLong;
    line.assign(unread.substr(0, length));
    Consume(end + 1);
    return Result::Line;
}

std::string LineBuffer::Take(std::size_t count) {
    count = std::min(count, Size());
    std::string bytes(Peek().substr(0, count));
    Consume(count);
    return bytes;
}

void LineBuffer::Consume(std::size_t count) {
    m_start += count;
    // m_scanned counts from the first unread byte, which has just moved.
    m_scanned = 0;
    if (m_start == m_data.size()) {
        m_data.clear();
        m_start = 0;
    }
}

} // namespace horalis
