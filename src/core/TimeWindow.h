#pragma once

#include "core/ByteStream.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace horalis {

// One day of a time template: the day cut into segments of equal length from
// local midnight, each allowed (true) or blocked (false). A copyable value.
class TTimeWindow {
public:
    static constexpr int DefaultSegmentMinutes = 30;
    static constexpr std::int32_t Signature1 = 76;
    static constexpr std::int32_t Signature2 = 81;
    static constexpr std::int32_t FormatVersion = 1;
    static constexpr std::size_t HeaderSize = 20;

    // 30-minute segments, 48 of them, all blocked.
    TTimeWindow();

    int SegmentMinutes() const { return m_segmentMinutes; }
    int SegmentCount() const { return static_cast<int>(m_segments.size()); }

    // Ignored when `minutes` is below 5, not a multiple of 5 or the current
    // length; otherwise the length changes and every segment becomes blocked.
    // So the count stays between 0 and 288 whatever a stream says.
    void SetSegmentMinutes(int minutes);

    // Out-of-range indices read as blocked and are ignored when set.
    bool IsAllowed(int index) const;
    void SetAllowed(int index, bool value);
    void ClearAll();

    // Takes over the length and every segment of `source`; nothing when null.
    void Assign(const TTimeWindow* source);

    // The segment that contains a time of day, given as the time since local
    // midnight; whole seconds suffice because segment edges are whole minutes.
    // Values outside one day are reduced to their time of day (modulo 24 h,
    // counted forward). The index is truncated, so it may equal SegmentCount
    // in the last minutes of a day that the length does not divide; that
    // index reads as blocked.
    int SegmentIndexAt(std::chrono::seconds timeOfDay) const;
    bool IsAllowedAt(std::chrono::seconds timeOfDay) const;

    // The window block: 76, 81, 1, 76, 81, the length, then one byte per
    // segment (1 allowed, 0 blocked). False only when writing failed.
    bool SaveToStream(ByteWriter& stream) const;

    // Reads a window block. False, having consumed just the 20 header bytes,
    // when the signature is wrong or the version is 2 or more. Otherwise the
    // stored length goes through SetSegmentMinutes (so an invalid length is
    // ignored and the current one kept) and exactly SegmentCount bytes follow,
    // any non-zero byte meaning allowed. Throws StreamReadError when the
    // stream ends early.
    bool LoadFromStream(ByteReader& stream);

    // round(1440 / minutes), halves to the even neighbour; minutes > 0.
    static int SegmentCountFor(int minutes);

private:
    int m_segmentMinutes = DefaultSegmentMinutes;
    std::vector<std::uint8_t> m_segments;
};

} // namespace horalis
