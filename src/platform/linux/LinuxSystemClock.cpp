/*
 * Reads, converts and sets the machine's real-time clock. Now and ToLocal only read it, while
 * MaySetTime and AdjustTime share the two helpers that query this thread's capability sets through
 * the raw capget call. AdjustTime lifts CAP_SYS_TIME into the effective set when it is only
 * permitted, then sets the clock to the current time plus the offset.
 */
#include "platform/linux/LinuxSystemClock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace horalis::platform {
namespace {

// The capability sets of this thread, read without libcap.
bool ReadCapabilities(__user_cap_data_struct (&data)[2]) {
    // Version 3 fills two data words, so `data` needs both elements; pid 0 asks about the calling
    // thread.
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    std::memset(data, 0, sizeof(data));
    return syscall(SYS_capget, &header, data) == 0;
}

bool HasSysTime(const __user_cap_data_struct (&data)[2], bool effective) {
    const unsigned bit = CAP_SYS_TIME; // below 32, so in the first word
    const auto set = effective ? data[0].effective : data[0].permitted;
    return (set & (1u << bit)) != 0;
}

} // namespace

std::chrono::system_clock::time_point LinuxSystemClock::Now() const {
    return std::chrono::system_clock::now();
}

LocalMoment LinuxSystemClock::ToLocal(std::chrono::system_clock::time_point moment) const {
    // Flooring drops the fraction of a second, so 12:00:00.900 gives 12:00:00 and never rounds up
    // to the next second.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
    const std::time_t value = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&value, &local);
    LocalMoment result;
    result.calendar = local;
    result.weekday = local.tm_wday;
    // For 13:05:07 this is 13*3600 + 5*60 + 7 = 47107 seconds.
    result.timeOfDay =
        std::chrono::seconds(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    char text[96];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    result.text = text;
    return result;
}

bool LinuxSystemClock::MaySetTime() const {
    __user_cap_data_struct data[2];
    if (!ReadCapabilities(data))
        return false;
    // A capability that is permitted but not yet effective still counts, since AdjustTime raises
    // it itself.
    return HasSysTime(data, true) || HasSysTime(data, false);
}

bool LinuxSystemClock::AdjustTime(std::chrono::nanoseconds offset, std::string* error) {
    // Raise CAP_SYS_TIME into the effective set when it is only permitted.
    __user_cap_data_struct data[2];
    if (ReadCapabilities(data) && !HasSysTime(data, true) && HasSysTime(data, false)) {
        __user_cap_header_struct header{};
        header.version = _LINUX_CAPABILITY_VERSION_3;
        data[0].effective |= 1u << CAP_SYS_TIME;
        syscall(SYS_capset, &header, data);
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    constexpr long long billion = 1000000000LL;
    // Summed as one nanosecond count, so an offset in either direction carries into the seconds.
    long long total = static_cast<long long>(now.tv_sec) * billion + now.tv_nsec + offset.count();
    timespec target{};
    target.tv_sec = static_cast<time_t>(total / billion);
    target.tv_nsec = static_cast<long>(total % billion);
    // Only a total before the epoch leaves a negative remainder: -300 ns splits into 0 s and -300
    // ns, which becomes -1 s and 999999700 ns.
    if (target.tv_nsec < 0) {
        target.tv_nsec += billion;
        --target.tv_sec;
    }
    if (clock_settime(CLOCK_REALTIME, &target) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace horalis::platform
