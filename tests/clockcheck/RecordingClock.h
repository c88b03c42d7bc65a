#pragma once

#include "platform/SystemClock.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace horalis::test {

// The clock seam's stand-in: reads the real time (or a fixed one) shifted by
// every adjustment it recorded; never touches the machine's clock.
class RecordingClock final : public platform::ISystemClock {
public:
    std::chrono::system_clock::time_point Now() const override;
    platform::LocalMoment ToLocal(std::chrono::system_clock::time_point moment) const override;
    bool MaySetTime() const override { return m_maySet; }
    bool AdjustTime(std::chrono::nanoseconds offset, std::string* error) override;

    // A fixed local moment (weekday, time of day) instead of the real one.
    void FixLocalMoment(int weekday, std::chrono::seconds timeOfDay);
    void SetMaySetTime(bool value) { m_maySet = value; }
    void SetRefuse(bool value) { m_refuse = value; }
    std::vector<std::chrono::nanoseconds> Adjustments() const;

private:
    mutable std::mutex m_mutex;
    bool m_maySet = true;
    bool m_refuse = false;
    bool m_fixed = false;
    platform::LocalMoment m_fixedMoment;
    std::chrono::nanoseconds m_shift{0};
    std::vector<std::chrono::nanoseconds> m_adjustments;
};

} // namespace horalis::test
