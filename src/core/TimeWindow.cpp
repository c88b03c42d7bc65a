/*
 * Implements the day window as a vector of 0/1 bytes, one per segment, whose size always equals
 * SegmentCountFor(m_segmentMinutes), because only the constructor and SetSegmentMinutes resize it.
 * Look-ups turn a time of day into an index into that vector. The block format writes the header,
 * then the length, then those bytes.
 */
#include "core/TimeWindow.h"

#include <algorithm>
#include <exception>

namespace horalis {
namespace {
constexpr std::int64_t MinutesPerDay = 1440;
constexpr std::int64_t SecondsPerDay = MinutesPerDay * 60;
} // namespace

TTimeWindow::TTimeWindow()
    : m_segments(static_cast<std::size_t>(SegmentCountFor(DefaultSegmentMinutes)), 0) {}

int TTimeWindow::SegmentCountFor(int minutes) {
    // Integer arithmetic: exact, and halves go to the even neighbour.
    const std::int64_t quotient = MinutesPerDay / minutes;
    const std::int64_t twiceRest = 2 * (MinutesPerDay % minutes);
    // For 50 minutes the quotient is 28 and the rest 40, so twiceRest is 80 > 50 and the result is
    // 29 segments. For 55 minutes the rest is 10 and twiceRest 20, so the result is 26.
    if (twiceRest > minutes || (twiceRest == minutes && quotient % 2 != 0))
        return static_cast<int>(quotient + 1);
    return static_cast<int>(quotient);
}

void TTimeWindow::SetSegmentMinutes(int minutes) {
    if (minutes < 5 || minutes == m_segmentMinutes || minutes % 5 != 0)
        return;
    m_segmentMinutes = minutes;
    // assign resizes and zeroes in one step, so no allowed flag survives a change of length.
    m_segments.assign(static_cast<std::size_t>(SegmentCountFor(minutes)), 0);
}

bool TTimeWindow::IsAllowed(int index) const {
    return index >= 0 && index < SegmentCount() && m_segments[static_cast<std::size_t>(index)] != 0;
}

void TTimeWindow::SetAllowed(int index, bool value) {
    if (index >= 0 && index < SegmentCount())
        m_segments[static_cast<std::size_t>(index)] = value ? 1 : 0;
}

void TTimeWindow::ClearAll() {
    std::fill(m_segments.begin(), m_segments.end(), 0);
}

void TTimeWindow::Assign(const TTimeWindow* source) {
    if (source == nullptr || source == this)
        return;
    SetSegmentMinutes(source->m_segmentMinutes);
    // When the lengths already match, SetSegmentMinutes changes nothing, but this loop still
    // overwrites every segment, so the result equals source either way.
    for (int i = 0; i < source->SegmentCount(); ++i)
        SetAllowed(i, source->IsAllowed(i));
}

int TTimeWindow::SegmentIndexAt(std::chrono::seconds timeOfDay) const {
    // C++ % keeps the dividend's sign: -60 s gives -60, which is moved to 86340 s, that is 23:59.
    std::int64_t seconds = timeOfDay.count() % SecondsPerDay;
    if (seconds < 0)
        seconds += SecondsPerDay;
    // 64-bit: a length near the 32-bit limit times 60 does not fit into int.
    return static_cast<int>(seconds / (static_cast<std::int64_t>(m_segmentMinutes) * 60));
}

bool TTimeWindow::IsAllowedAt(std::chrono::seconds timeOfDay) const {
    return IsAllowed(SegmentIndexAt(timeOfDay));
}

bool TTimeWindow::SaveToStream(ByteWriter& stream) const {
    try {
        stream.WriteInt32(Signature1);
        stream.WriteInt32(Signature2);
        stream.WriteInt32(FormatVersion);
        stream.WriteInt32(Signature1);
        stream.WriteInt32(Signature2);
        stream.WriteInt32(m_segmentMinutes);
        for (const auto segment : m_segments)
            stream.WriteByte(segment != 0 ? 1 : 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TTimeWindow::LoadFromStream(ByteReader& stream) {
    std::int32_t header[5];
    for (auto& word : header)
        word = stream.ReadInt32();
    if (header[0] != Signature1 || header[1] != Signature2 || header[3] != Signature1 ||
        header[4] != Signature2 || header[2] >= 2)
        return false;
    SetSegmentMinutes(stream.ReadInt32());
    // The count after applying the length, at most 288: a bad length cannot
    // make this read large.
    const auto bytes = stream.ReadBytes(m_segments.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        m_segments[i] = bytes[i] != 0 ? 1 : 0;
    return true;
}

} // namespace horalis
