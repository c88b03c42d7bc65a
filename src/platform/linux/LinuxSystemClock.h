#pragma once

#include "platform/SystemClock.h"

namespace horalis::platform {

// CLOCK_REALTIME through clock_gettime/clock_settime; the time zone of the
// process (TZ, /etc/localtime).
class LinuxSystemClock final : public ISystemClock {
public:
    std::chrono::system_clock::time_point Now() const override;
    LocalMoment ToLocal(std::chrono::system_clock::time_point moment) const override;
    bool MaySetTime() const override;
    bool AdjustTime(std::chrono::nanoseconds offset, std::string* error) override;
};

} // namespace horalis::platform
