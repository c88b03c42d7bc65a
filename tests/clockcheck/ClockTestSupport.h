#pragma once

#include "platform/SystemClock.h"
#include "support/ChildProcess.h"

#include <chrono>
#include <cstdint>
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

// chronyd serving time on 127.0.0.1 from its own folder, optionally with a
// clock shifted by `offset` (libfaketime).
class TimeServerProcess {
public:
    // False (with the reason) when it did not start or never answered.
    bool Start(const std::string& folder, std::chrono::milliseconds offset, std::string* error);
    std::uint16_t Port() const { return m_port; }
    std::string Entry() const { return "127.0.0.1:" + std::to_string(m_port); }
    BackgroundProcess& Process() { return m_process; }

private:
    BackgroundProcess m_process;
    std::uint16_t m_port = 0;
};

} // namespace horalis::test
