/*
 * Checks the byte layout that ByteWriter produces and that ByteReader reads back: little-endian
 * two's-complement integers, strings written as a 4-byte length followed by their bytes, and a
 * StreamReadError whenever a read would run past the end.
 */
#include "core/ByteStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace horalis {

TEST(ByteStreamTest, IntegersAreLittleEndianTwosComplement) {
    std::string bytes;
    ByteWriter writer(bytes);
    writer.WriteInt32(0x01020304);
    writer.WriteInt32(-2);
    writer.WriteInt64(INT64_MIN + 5);
    writer.WriteString("ab");
    // The first 8 bytes are the two Int32 values, low byte first: 0x01020304 is stored as 04 03 02
    // 01, and -2 as FE FF FF FF.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x04\x03\x02\x01\xfe\xff\xff\xff", 8));
    // Offset 16 skips the two Int32 values (8 bytes) and the 8-byte Int64, so only the string is
    // left: a length of 2 followed by its two bytes, with no terminator.
    EXPECT_EQ(bytes.substr(16), std::string("\x02\0\0\0ab", 6));

    ByteReader reader(bytes);
    EXPECT_EQ(reader.ReadInt32(), 0x01020304);
    EXPECT_EQ(reader.ReadInt32(), -2);
    EXPECT_EQ(reader.ReadInt64(), INT64_MIN + 5);
    EXPECT_EQ(reader.ReadString(), "ab");
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_THROW(reader.ReadByte(), StreamReadError);
}

TEST(ByteStreamTest, CountsAreCheckedAgainstWhatIsLeft) {
    struct Case {
        std::string bytes;
        std::size_t elementSize;
        bool fits;
    };
    // Each count must fit in the bytes after the 4-byte count: 2 × 4 = 8 fits in "abcdefgh", 3 × 4
    // = 12 does not, and a zero count fits with any element size. The last case cannot even read
    // its count.
    const Case cases[] = {
        {std::string("\x02\0\0\0abcdefgh", 12), 4, true},
        {std::string("\x03\0\0\0abcdefgh", 12), 4, false},
        {std::string("\xff\xff\xff\xff", 4), 1, false},
        {std::string("\xff\xff\xff\x7f", 4), 1, false},
        {std::string("\0\0\0\0", 4), 1000, true},
        {std::string("\x01\0\0", 3), 1, false},
    };
    for (const auto& c : cases) {
        ByteReader reader(c.bytes);
        if (c.fits)
            EXPECT_NO_THROW(reader.ReadCount(c.elementSize));
        else
            EXPECT_THROW(reader.ReadCount(c.elementSize), StreamReadError);
    }
    // The stored length is 5, but only 4 bytes follow it.
    const std::string shortString("\x05\0\0\0abcd", 8);
    ByteReader reader(shortString);
    EXPECT_THROW(reader.ReadString(), StreamReadError);
}

} // namespace horalis
