#pragma once

#include "platform/Platform.h"

#include <chrono>
#include <ctime>
#include <string>

namespace horalis::platform {

// A moment as the desktop's user sees it: the local weekday and time of day.
struct LocalMoment {
    int weekday = 0; // 0 = Sunday ... 6 = Saturday
    std::chrono::seconds timeOfDay{0};
    std::string text; // date and time for log lines, "YYYY-MM-DD hh:mm:ss"
    // The whole local calendar time, for std::strftime.
    std::tm calendar{};
};

// The system's wall clock. Setting it is the one thing tests must never do to
// the machine, so everything that sets or reads it goes through this seam.
class ISystemClock {
public:
    virtual ~ISystemClock() = default;

    virtual std::chrono::system_clock::time_point Now() const = 0;
    // The local calendar time of a moment, in the system's time zone: the one
    // way our programs learn it.
    virtual LocalMoment ToLocal(std::chrono::system_clock::time_point moment) const = 0;
    // Whether this process may set the clock (on Linux: CAP_SYS_TIME in
    // effect, or able to be raised from the permitted set).
    virtual bool MaySetTime() const = 0;
    // Moves the clock by `offset` from its value at the moment of the call.
    // false (with the reason) when the system refused.
    virtual bool AdjustTime(std::chrono::nanoseconds offset, std::string* error) = 0;
};

// The machine's clock.
inline ISystemClock& SystemClock() {
    return Platform().SystemClock();
}

} // namespace horalis::platform
