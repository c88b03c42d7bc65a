/*
 * A test clock whose Now is system time plus the sum of every accepted adjustment. Each accepted
 * offset is recorded, adjustments can be refused on demand, and ToLocal can be pinned to one fixed
 * answer. One mutex guards every member access, so a check running on another thread can use it
 * while the test reads it.
 */
#include "clockcheck/RecordingClock.h"

namespace horalis::test {

std::chrono::system_clock::time_point RecordingClock::Now() const {
    std::lock_guard lock(m_mutex);
    // The shift is converted to system_clock's resolution. After AdjustTime(+90.5 s), Now runs
    // 90.5 s ahead of the real clock.
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(m_shift);
}

platform::LocalMoment RecordingClock::ToLocal(std::chrono::system_clock::time_point moment) const {
    std::lock_guard lock(m_mutex);
    // Once fixed, every moment maps to the same local moment, whatever value is passed in.
    if (m_fixed)
        return m_fixedMoment;
    return platform::SystemClock().ToLocal(moment);
}

bool RecordingClock::AdjustTime(std::chrono::nanoseconds offset, std::string* error) {
    std::lock_guard lock(m_mutex);
    // A refused adjustment neither shifts the clock nor appears in Adjustments.
    if (m_refuse) {
        if (error)
            *error = "refused by the test";
        return false;
    }
    m_shift += offset;
    m_adjustments.push_back(offset);
    return true;
}

void RecordingClock::FixLocalMoment(int weekday, std::chrono::seconds timeOfDay) {
    std::lock_guard lock(m_mutex);
    m_fixed = true;
    m_fixedMoment.weekday = weekday;
    m_fixedMoment.timeOfDay = timeOfDay;
    m_fixedMoment.text =
        "fixed " + std::to_string(weekday) + " " + std::to_string(timeOfDay.count());
}

// Returns a copy taken under the lock, so the caller can read it while other threads keep
// adjusting.
std::vector<std::chrono::nanoseconds> RecordingClock::Adjustments() const {
    std::lock_guard lock(m_mutex);
    return m_adjustments;
}

} // namespace horalis::test
