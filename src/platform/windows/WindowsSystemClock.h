#pragma once

#include "platform/SystemClock.h"

namespace horalis::platform {

// The wall clock; setting it needs the system-time privilege, which the
// service's account holds and enables here.
class WindowsSystemClock final : public ISystemClock {
public:
    std::chrono::system_clock::time_point Now() const override;
    LocalMoment ToLocal(std::chrono::system_clock::time_point moment) const override;
    bool MaySetTime() const override;
    bool AdjustTime(std::chrono::nanoseconds offset, std::string* error) override;
};

} // namespace horalis::platform
