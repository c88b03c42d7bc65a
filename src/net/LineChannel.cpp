/*
 * Builds the outgoing byte stream for line channels. Lines and length-prefixed blocks are appended
 * to one pending string, which implementations take and send. Received block headers are decoded
 * back into lengths.
 */
#include "net/LineChannel.h"

#include <limits>

namespace horalis {

void LineChannel::WriteLine(std::string_view line) {
    const std::size_t start = m_output.size();
    m_output.append(line);
    // Only this line's bytes, from `start`, are scanned; earlier output is left untouched.
    for (std::size_t i = start; i < m_output.size(); ++i) {
        if (m_output[i] == '\r' || m_output[i] == '\n')
            m_output[i] = ' ';
    }
    m_output.append("\r\n");
}

void LineChannel::WriteBlock(std::string_view data) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max())
        throw ChannelError(ChannelError::Kind::Failed, "Block too large to send");
    const auto length = static_cast<std::uint32_t>(data.size());
    // Big-endian: a length of 258 becomes the bytes 00 00 01 02.
    const char header[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)};
    m_output.append(header, sizeof header);
    m_output.append(data);
}

std::string LineChannel::TakeOutput() {
    std::string output;
    output.swap(m_output);
    return output;
}

std::uint32_t LineChannel::DecodeBlockLength(std::string_view header) {
    std::uint32_t length = 0;
    // A header shorter than four bytes yields a smaller value from the bytes it has.
    for (std::size_t i = 0; i < 4 && i < header.size(); ++i)
        length = (length << 8) | static_cast<unsigned char>(header[i]);
    return length;
}

} // namespace horalis
