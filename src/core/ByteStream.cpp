/*
 * Bounds-checked little-endian reads over a borrowed buffer, plus the matching writes. Each read
 * goes through ReadBytes, which throws StreamReadError before moving the position, so a failed
 * ReadBytes leaves the position unchanged. ReadCount additionally rewinds past the count it just
 * read. Only the two BigEndian readers use network byte order. The writer emits Int32, Int64 and
 * string in the layout the reader expects, so they read back unchanged.
 */
#include "core/ByteStream.h"

#include <limits>

namespace horalis {

void ByteReader::Fail(std::size_t wanted) const {
    throw StreamReadError("stream read error: " + std::to_string(wanted) +
                          " bytes wanted at offset " + std::to_string(m_position) + ", " +
                          std::to_string(Remaining()) + " left");
}

std::string_view ByteReader::ReadBytes(std::size_t count) {
    if (count > Remaining())
        Fail(count);
    // The result views the caller's buffer; it stays valid only as long as that buffer does.
    const auto bytes = m_data.substr(m_position, count);
    m_position += count;
    return bytes;
}

std::uint8_t ByteReader::ReadByte() {
    return static_cast<std::uint8_t>(ReadBytes(1)[0]);
}

std::uint16_t ByteReader::ReadUInt16BigEndian() {
    const auto bytes = ReadBytes(2);
    // Each byte is cast to uint8_t first so a negative char cannot sign-extend; bytes 01 02 give
    // 0x0102 = 258.
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[0]) << 8 |
                                      static_cast<std::uint8_t>(bytes[1]));
}

std::uint32_t ByteReader::ReadUInt32BigEndian() {
    const std::uint32_t high = ReadUInt16BigEndian();
    // High is read into a variable first, fixing the order of the two reads; bytes 00 01 00 02
    // give 0x00010002 = 65538. If the second half fails, the position has already moved by 2.
    return high << 16 | ReadUInt16BigEndian();
}

std::int32_t ByteReader::ReadInt32() {
    const auto bytes = ReadBytes(4);
    std::uint32_t value = 0;
    // Walks from the last byte down, so the first byte ends lowest: 01 00 00 00 gives 1.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(value);
}

std::int64_t ByteReader::ReadInt64() {
    const auto bytes = ReadBytes(8);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    return static_cast<std::int64_t>(value);
}

std::int32_t ByteReader::ReadCount(std::size_t minElementSize) {
    const auto start = m_position;
    const std::int32_t count = ReadInt32();
    // Remaining() here already excludes the 4 count bytes. For example, count 10 with
    // minElementSize 4 and 30 bytes left needs 40, so it fails.
    if (count < 0 || static_cast<std::uint64_t>(count) * minElementSize > Remaining()) {
        m_position = start;
        // After the rewind, Remaining() again includes the count's 4 bytes, hence the minus 4 to
        // report what follows the count.
        throw StreamReadError("stream read error: count " + std::to_string(count) + " at offset " +
                              std::to_string(start) + " does not fit into the " +
                              std::to_string(Remaining() - 4) + " bytes left");
    }
    return count;
}

std::string ByteReader::ReadString() {
    // ReadCount(1) guarantees the length fits in what is left before the string is allocated.
    const std::int32_t length = ReadCount(1);
    return std::string(ReadBytes(static_cast<std::size_t>(length)));
}

void ByteWriter::WriteInt32(std::int32_t value) {
    // Lowest byte first, so 1 is written as 01 00 00 00, the layout ReadInt32 reverses.
    auto bits = static_cast<std::uint32_t>(value);
    char bytes[4];
    for (char& byte : bytes) {
        byte = static_cast<char>(bits & 0xFF);
        bits >>= 8;
    }
    m_target.append(bytes, 4);
}

void ByteWriter::WriteInt64(std::int64_t value) {
    auto bits = static_cast<std::uint64_t>(value);
    char bytes[8];
    for (char& byte : bytes) {
        byte = static_cast<char>(bits & 0xFF);
        bits >>= 8;
    }
    m_target.append(bytes, 8);
}

void ByteWriter::WriteString(std::string_view text) {
    // Capping at INT32_MAX keeps the written count non-negative, so ReadCount never rejects it as
    // negative.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("string too long for a 32-bit count");
    WriteInt32(static_cast<std::int32_t>(text.size()));
    WriteBytes(text);
}

} // namespace horalis
