#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace horalis {

// Raised when a reader is asked for more bytes than are left, or when a count
// read from the data is negative or larger than what is left. This is the
// "read error" of our binary formats: loaders let it propagate to the caller,
// and whoever owns the boundary (a file loader, a database fetch, a network
// receive) catches it and turns it into a failed result.
class StreamReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Little-endian reader over a byte buffer that it does not own: the buffer
// must outlive the reader. Every read is bounded by the buffer's end, so no
// length taken from the data can make it allocate or read more than is there.
class ByteReader {
public:
    explicit ByteReader(std::string_view data) : m_data(data) {}

    std::size_t Position() const { return m_position; }
    std::size_t Size() const { return m_data.size(); }
    std::size_t Remaining() const { return m_data.size() - m_position; }
    bool AtEnd() const { return m_position >= m_data.size(); }

    std::uint8_t ReadByte();
    std::int32_t ReadInt32();
    std::int64_t ReadInt64();
    // Network byte order, as the name-service protocols write them.
    std::uint16_t ReadUInt16BigEndian();
    std::uint32_t ReadUInt32BigEndian();
    // `count` raw bytes.
    std::string_view ReadBytes(std::size_t count);
    // A 32-bit byte count followed by that many bytes, no terminator.
    std::string ReadString();
    // A 32-bit element count for a list whose elements each take at least
    // `minElementSize` bytes; fails before anything is allocated when the
    // count is negative or cannot fit into what is left.
    std::int32_t ReadCount(std::size_t minElementSize);

private:
    [[noreturn]] void Fail(std::size_t wanted) const;

    std::string_view m_data;
    std::size_t m_position = 0;
};

// Little-endian writer that appends to a string it does not own.
class ByteWriter {
public:
    explicit ByteWriter(std::string& target) : m_target(target) {}

    std::size_t Size() const { return m_target.size(); }

    void WriteByte(std::uint8_t value) { m_target.push_back(static_cast<char>(value)); }
    void WriteInt32(std::int32_t value);
    void WriteInt64(std::int64_t value);
    void WriteBytes(std::string_view bytes) { m_target.append(bytes); }
    // A 32-bit byte count followed by the bytes. Throws std::length_error for
    // a text longer than a 32-bit count can describe.
    void WriteString(std::string_view text);

private:
    std::string& m_target;
};

} // namespace horalis
