/*
 * Reads the wall clock, turns a moment into local calendar fields and a "YYYY-MM-DD hh:mm:ss"
 * text, and shifts the system time by an offset. Checking whether the time may be set and shifting
 * it both go through SystemTimePrivilege, which opens the process token again on each call.
 * MaySetTime only looks for the privilege. AdjustTime first switches the privilege on, then reads
 * the current UTC file time, adds the offset and writes the result back. Failures come back
 * through the optional error string.
 */
#include "platform/windows/WindowsSystemClock.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <cstdio>
#include <ctime>

namespace horalis::platform {
namespace {

// Windows file times count 100 ns steps from 1601; Unix time from 1970.
constexpr long long UnixEpochAsFileTime = 116444736000000000LL;

// Looks the privilege up in the process token; with `enable`, switches it on.
// True when the token holds it (and, with `enable`, it is on now).
bool SystemTimePrivilege(bool enable) {
    // Each call opens a new token handle, and every path that opens one reaches the CloseHandle at
    // the end.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token))
        return false;
    LUID id{};
    bool held = false;
    if (LookupPrivilegeValueW(nullptr, L"SeSystemtimePrivilege", &id)) {
        PRIVILEGE_SET check{};
        check.PrivilegeCount = 1;
        check.Privilege[0].Luid = id;
        TOKEN_PRIVILEGES change{};
        change.PrivilegeCount = 1;
        change.Privileges[0].Luid = id;
        change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (enable) {
            // Succeeds with ERROR_NOT_ALL_ASSIGNED when the token lacks it.
            held = AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr) &&
                   GetLastError() == ERROR_SUCCESS;
        } else {
            // Held at all: present in the token, enabled or not.
            DWORD size = 0;
            // This first call passes no buffer and is expected to fail; it only reports the needed
            // size in `size`.
            GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
            std::string buffer(size, '\0');
            if (size > 0 &&
                GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
                const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
                // LUIDs have no equality operator, so the two parts are compared. The privilege
                // counts as held whether it is enabled or not.
                for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
                    if (privileges->Privileges[i].Luid.LowPart == id.LowPart &&
                        privileges->Privileges[i].Luid.HighPart == id.HighPart)
                        held = true;
            }
        }
    }
    CloseHandle(token);
    return held;
}

} // namespace

std::chrono::system_clock::time_point WindowsSystemClock::Now() const {
    return std::chrono::system_clock::now();
}

LocalMoment WindowsSystemClock::ToLocal(std::chrono::system_clock::time_point moment) const {
    // Flooring drops the fractional second before the conversion, so 12:00:00.9 stays in 12:00:00.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
    const std::time_t value = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_s(&local, &value);
    LocalMoment result;
    result.calendar = local;
    result.weekday = local.tm_wday;
    // This is the count of seconds since local midnight: 14:30:05 gives 14*3600 + 30*60 + 5 =
    // 52205.
    result.timeOfDay =
        std::chrono::seconds(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    char text[96];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    result.text = text;
    return result;
}

bool WindowsSystemClock::MaySetTime() const {
    return SystemTimePrivilege(false);
}

bool WindowsSystemClock::AdjustTime(std::chrono::nanoseconds offset, std::string* error) {
    // The privilege is enabled before anything is read, so a missing privilege gets its own
    // message rather than a failure from SetSystemTime.
    if (!SystemTimePrivilege(true)) {
        if (error)
            *error = "the account lacks the privilege to set the system time";
        return false;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value{};
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    // Integer division turns nanoseconds into 100 ns file-time units and drops the remainder
    // toward zero: 1,500,000,250 ns adds 15,000,002 units.
    const long long target = static_cast<long long>(value.QuadPart) + offset.count() / 100;
    if (target < UnixEpochAsFileTime) {
        if (error)
            *error = "the corrected time would lie before 1970";
        return false;
    }
    value.QuadPart = static_cast<unsigned long long>(target);
    FILETIME corrected{};
    corrected.dwLowDateTime = value.LowPart;
    corrected.dwHighDateTime = value.HighPart;
    SYSTEMTIME system{};
    // Both the file time that was read and the one written are UTC, so the local time zone plays
    // no part in the shift.
    if (!FileTimeToSystemTime(&corrected, &system) || !SetSystemTime(&system)) {
        if (error)
            *error = Win32ErrorMessage(GetLastError());
        return false;
    }
    return true;
}

} // namespace horalis::platform
