/*
 * Tests one day's window: segment length and count, allowed flags, time-of-day lookup, copying,
 * and the block stream. Block builds a block by hand: signature 76/81, version, repeated
 * signature, minutes, then one byte per segment. Pattern allows every third segment. Loads read
 * through ByteReader, whose position and remaining count show how many bytes a load consumed,
 * which decides where the next block starts.
 */
#include "core/TimeWindow.h"
#include "core/ByteStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace horalis {
namespace {
using namespace std::chrono_literals;

// Low byte first, matching the layout of the block header.
void PutInt32(std::string& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// A window block built by hand, independent of the code under test.
std::string Block(std::int32_t minutes, const std::string& segments, std::int32_t s1 = 76,
                  std::int32_t s2 = 81, std::int32_t version = 1) {
    std::string out;
    PutInt32(out, s1);
    PutInt32(out, s2);
    PutInt32(out, version);
    PutInt32(out, s1);
    PutInt32(out, s2);
    PutInt32(out, minutes);
    return out + segments;
}

// With 48 segments, 16 are allowed: 0, 3, ..., 45.
std::string Pattern(int count) {
    std::string segments;
    for (int i = 0; i < count; ++i)
        segments.push_back(static_cast<char>(i % 3 == 0 ? 1 : 0));
    return segments;
}

} // namespace

TEST(TimeWindowTest, NewWindowHas48BlockedHalfHours) {
    TTimeWindow window;
    EXPECT_EQ(window.SegmentMinutes(), 30);
    EXPECT_EQ(window.SegmentCount(), 48);
    for (int i = 0; i < 48; ++i)
        EXPECT_FALSE(window.IsAllowed(i)) << i;
}

TEST(TimeWindowTest, SegmentCountRoundsHalvesToEven) {
    struct Case {
        int minutes;
        int count;
    };
    // 960 → 1.5 → 2 (up to even), 320 → 4.5 → 4 (down to even), 2880 → 0.5 → 0.
    const Case cases[] = {{5, 288},  {15, 96},  {30, 48},  {35, 41},  {60, 24},
                          {320, 4},  {480, 3},  {960, 2},  {1000, 1}, {1440, 1},
                          {2160, 1}, {2880, 0}, {7200, 0}, {1435, 1}};
    // Count is 1440 divided by the length, rounded half to even: 35 gives 41.14 and so 41; 2160
    // gives 0.67 and so 1; 1435 gives 1.003 and so 1.
    for (const auto& c : cases) {
        TTimeWindow window;
        window.SetSegmentMinutes(c.minutes);
        EXPECT_EQ(window.SegmentMinutes(), c.minutes);
        EXPECT_EQ(window.SegmentCount(), c.count) << c.minutes;
        EXPECT_EQ(TTimeWindow::SegmentCountFor(c.minutes), c.count) << c.minutes;
    }
}

TEST(TimeWindowTest, SetSegmentMinutesIgnoresSameSmallAndOddLengths) {
    // Every length ignored here is zero, negative or not a multiple of 5, while every length
    // accepted in these tests is a positive multiple of 5; 30 is the current length.
    for (const int minutes : {30, 12, 3, 0, -5, -30, 31, INT_MIN, INT_MAX}) {
        TTimeWindow window;
        window.SetAllowed(7, true);
        window.SetSegmentMinutes(minutes);
        EXPECT_EQ(window.SegmentMinutes(), 30) << minutes;
        EXPECT_EQ(window.SegmentCount(), 48) << minutes;
        // An ignored or unchanged length keeps the segment flags as they were.
        EXPECT_TRUE(window.IsAllowed(7)) << minutes;
    }
    TTimeWindow window;
    window.SetAllowed(7, true);
    // A real change of length clears every segment, including the old index 7.
    window.SetSegmentMinutes(15);
    EXPECT_EQ(window.SegmentCount(), 96);
    for (int i = 0; i < 96; ++i)
        EXPECT_FALSE(window.IsAllowed(i));
}

TEST(TimeWindowTest, OutOfRangeIndicesReadBlockedAndAreIgnored) {
    TTimeWindow window;
    for (int i = 0; i < 48; ++i)
        window.SetAllowed(i, true);
    EXPECT_FALSE(window.IsAllowed(-1));
    EXPECT_FALSE(window.IsAllowed(48));
    EXPECT_FALSE(window.IsAllowed(INT_MAX));
    // Writes outside 0..47 are ignored and never grow the window.
    window.SetAllowed(-1, false);
    window.SetAllowed(48, true);
    EXPECT_EQ(window.SegmentCount(), 48);
    for (int i = 0; i < 48; ++i)
        EXPECT_TRUE(window.IsAllowed(i));

    // ClearAll blocks every segment but keeps the length and count.
    window.ClearAll();
    EXPECT_EQ(window.SegmentCount(), 48);
    for (int i = 0; i < 48; ++i)
        EXPECT_FALSE(window.IsAllowed(i));
}

TEST(TimeWindowTest, SegmentIndexAtTruncates) {
    struct Case {
        std::chrono::seconds time;
        int index;
    };
    // Index = seconds of the day / (minutes * 60), truncated: 9:29:59 is 34199 s / 1800 = 18.99,
    // giving 18.
    const Case cases[] = {
        {0s, 0},
        {10min, 0},
        {9h + 15min, 18},
        {9h + 29min + 59s, 18},
        {9h + 30min, 19},
        {9h + 45min, 19},
        {23h + 59min, 47},
        {23h + 59min + 59s, 47},
        {24h + 9h + 15min, 18}, // a moment of a later day counts by its time of day
        {-1s, 47},              // one second before midnight
    };
    TTimeWindow window;
    for (const auto& c : cases)
        EXPECT_EQ(window.SegmentIndexAt(c.time), c.index) << c.time.count();

    window.SetAllowed(18, true);
    EXPECT_TRUE(window.IsAllowedAt(9h + 15min));
    EXPECT_FALSE(window.IsAllowedAt(9h + 30min));
}

TEST(TimeWindowTest, LastMinutesOfAnUnevenDayReadBlocked) {
    TTimeWindow window;
    // 23:54 is 1434 min / 35 = 40.97, giving 40; 23:59 is 1439 / 35 = 41.1, giving 41, one past
    // the last segment, so it reads blocked.
    window.SetSegmentMinutes(35); // 41 segments cover 23:55; the rest is index 41
    for (int i = 0; i < window.SegmentCount(); ++i)
        window.SetAllowed(i, true);
    EXPECT_EQ(window.SegmentIndexAt(23h + 54min), 40);
    EXPECT_TRUE(window.IsAllowedAt(23h + 54min));
    EXPECT_EQ(window.SegmentIndexAt(23h + 59min), 41);
    EXPECT_FALSE(window.IsAllowedAt(23h + 59min));
}

TEST(TimeWindowTest, HugeLengthGivesNoSegmentsWithoutOverflow) {
    TTimeWindow window;
    // Multiplied by 60 seconds this length would not fit in 32 bits; the count is 0 and every time
    // maps to index 0, which does not exist.
    window.SetSegmentMinutes(2147483645); // a multiple of 5
    EXPECT_EQ(window.SegmentCount(), 0);
    EXPECT_EQ(window.SegmentIndexAt(23h + 59min), 0);
    EXPECT_FALSE(window.IsAllowedAt(12h));
}

TEST(TimeWindowTest, AssignCopiesLengthAndSegments) {
    TTimeWindow source;
    source.SetSegmentMinutes(15);
    source.SetAllowed(0, true);
    source.SetAllowed(95, true);

    TTimeWindow target;
    target.SetAllowed(3, true);
    // The target takes the source's length, so its count goes from 48 to 96 and its old segment 3
    // disappears.
    target.Assign(&source);
    EXPECT_EQ(target.SegmentMinutes(), 15);
    EXPECT_EQ(target.SegmentCount(), 96);
    for (int i = 0; i < 96; ++i)
        EXPECT_EQ(target.IsAllowed(i), i == 0 || i == 95) << i;

    // Same length: every segment is overwritten, blocked ones included.
    TTimeWindow sameLength;
    sameLength.SetSegmentMinutes(15);
    sameLength.SetAllowed(5, true);
    sameLength.Assign(&source);
    EXPECT_FALSE(sameLength.IsAllowed(5));
    EXPECT_TRUE(sameLength.IsAllowed(95));

    // A null source leaves the window unchanged.
    target.Assign(nullptr);
    EXPECT_EQ(target.SegmentMinutes(), 15);
    EXPECT_TRUE(target.IsAllowed(95));
}

TEST(TimeWindowTest, SavesTheBlockByteForByte) {
    TTimeWindow window;
    window.SetAllowed(0, true);
    window.SetAllowed(47, true);
    std::string bytes;
    ByteWriter writer(bytes);
    ASSERT_TRUE(window.SaveToStream(writer));

    std::string segments(48, '\0');
    segments[0] = 1;
    segments[47] = 1;
    EXPECT_EQ(bytes, Block(30, segments));
    // 24 header bytes + 48 segment bytes = 72.
    EXPECT_EQ(bytes.size(), 72u);
}

TEST(TimeWindowTest, LoadsBlocksOfAnyValidLength) {
    std::string segments = Pattern(96);
    segments[1] = 7; // any non-zero byte means allowed
    const std::string data = Block(15, segments) + "tail";
    ByteReader reader(data);
    TTimeWindow window;
    ASSERT_TRUE(window.LoadFromStream(reader));
    // 24 + 96 = 120: the load stops at the end of the block and leaves "tail" unread.
    EXPECT_EQ(reader.Position(), 24u + 96u);
    EXPECT_EQ(window.SegmentMinutes(), 15);
    for (int i = 0; i < 96; ++i)
        EXPECT_EQ(window.IsAllowed(i), i % 3 == 0 || i == 1) << i;

    // Version words below 2 are accepted.
    for (const int version : {0, -1}) {
        const std::string old = Block(30, Pattern(48), 76, 81, version);
        ByteReader oldReader(old);
        TTimeWindow oldWindow;
        EXPECT_TRUE(oldWindow.LoadFromStream(oldReader)) << version;
        EXPECT_TRUE(oldWindow.IsAllowed(3));
    }
}

// Each case breaks one header check: a signature word, or a version of 2 or above.
TEST(TimeWindowTest, BadHeaderConsumesOnlyTwentyBytes) {
    struct Case {
        std::int32_t s1, s2, version;
    };
    const Case cases[] = {{75, 81, 1}, {76, 80, 1}, {76, 81, 2}, {76, 81, INT_MAX}, {55, 73, 1}};
    for (const auto& c : cases) {
        const std::string data = Block(30, Pattern(48), c.s1, c.s2, c.version);
        ByteReader reader(data);
        TTimeWindow window;
        window.SetAllowed(2, true);
        EXPECT_FALSE(window.LoadFromStream(reader)) << c.s1 << " " << c.s2 << " " << c.version;
        // The load stops after 20 bytes, before the minutes word, so the caller can go on with the
        // next block.
        EXPECT_EQ(reader.Position(), 20u);
        EXPECT_TRUE(window.IsAllowed(2)); // the caller clears; a bad block changes nothing
    }
}

TEST(TimeWindowTest, InvalidStoredLengthKeepsTheCurrentLengthAndItsCount) {
    // The window keeps its length and reads that many segment bytes, so a
    // hostile length can neither shrink the read below zero nor blow it up.
    for (const std::int32_t minutes : {0, 7, 3, -30, INT_MIN, INT_MAX}) {
        const std::string data = Block(minutes, Pattern(48)) + "rest";
        ByteReader reader(data);
        TTimeWindow window;
        ASSERT_TRUE(window.LoadFromStream(reader)) << minutes;
        EXPECT_EQ(window.SegmentMinutes(), 30) << minutes;
        // The current 48 segments are read, so of "rest" all 4 bytes remain.
        EXPECT_EQ(reader.Remaining(), 4u) << minutes;
        // Pattern allows 45 because 45 % 3 == 0, so the bytes were taken as segments.
        EXPECT_TRUE(window.IsAllowed(45)) << minutes;
    }
    // A valid but huge length means no segment bytes at all.
    const std::string data = Block(2147483645, "") + "rest";
    ByteReader reader(data);
    TTimeWindow window;
    ASSERT_TRUE(window.LoadFromStream(reader));
    EXPECT_EQ(window.SegmentCount(), 0);
    EXPECT_EQ(reader.Remaining(), 4u);
}

TEST(TimeWindowTest, TruncatedBlockRaisesTheReadError) {
    const std::string full = Block(30, Pattern(48));
    // 24 is a complete header with no segment bytes, and 71 is one byte short of the 72-byte
    // block; every cut throws.
    for (const std::size_t length : {0u, 10u, 20u, 23u, 24u, 71u}) {
        const std::string cut = full.substr(0, length);
        ByteReader reader(cut);
        TTimeWindow window;
        EXPECT_THROW(window.LoadFromStream(reader), StreamReadError) << length;
    }
}

TEST(TimeWindowTest, RoundTripKeepsEverySegment) {
    TTimeWindow window;
    // Five minutes gives 288 segments; the loop allows 0, 7, ..., 287, which is 42 of them.
    window.SetSegmentMinutes(5);
    for (int i = 0; i < 288; i += 7)
        window.SetAllowed(i, true);
    std::string bytes;
    ByteWriter writer(bytes);
    ASSERT_TRUE(window.SaveToStream(writer));
    ByteReader reader(bytes);
    TTimeWindow copy;
    ASSERT_TRUE(copy.LoadFromStream(reader));
    // The load consumed the saved block exactly.
    EXPECT_TRUE(reader.AtEnd());
    ASSERT_EQ(copy.SegmentCount(), 288);
    for (int i = 0; i < 288; ++i)
        EXPECT_EQ(copy.IsAllowed(i), i % 7 == 0) << i;
}

} // namespace horalis
