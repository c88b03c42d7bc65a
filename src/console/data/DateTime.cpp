/*
 * Converts the console's moments to and from the database's zone-less local timestamps, and
 * formats them for status lines; every conversion goes through the C library's local-time
 * functions.
 */
#include "console/data/DateTime.h"

#include <cstdio>
#include <ctime>

namespace horalis {

db::Statement::Timestamp ToTimestamp(TDateTime moment) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(moment);
    const std::time_t time = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    // The fraction counts ten-thousandths of a second: 0.123456 s past the second gives 123456 µs,
    // then 1234.
    const auto tenThousandths = duration_cast<microseconds>(moment - seconds).count() / 100;
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec,
            static_cast<int>(tenThousandths)};
}

TDateTime FromTimestamp(const db::Statement::Timestamp& stamp) {
    std::tm local{};
    local.tm_year = stamp.year - 1900;
    local.tm_mon = stamp.month - 1;
    local.tm_mday = stamp.day;
    local.tm_hour = stamp.hour;
    local.tm_min = stamp.minute;
    local.tm_sec = stamp.second;
    // -1 lets mktime decide whether daylight saving applies to that local time.
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    if (time == static_cast<std::time_t>(-1))
        return {};
    return std::chrono::system_clock::from_time_t(time) +
           std::chrono::microseconds(static_cast<long long>(stamp.fraction) * 100);
}

std::string DateTimeText(TDateTime moment) {
    const std::time_t time = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&time, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", local.tm_mday,
                  local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec);
    return text;
}

} // namespace horalis
