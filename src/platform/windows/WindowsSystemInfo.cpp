/*
 * Reports the running Windows version as a display string and as a small integer class, and turns
 * Win32 error codes into text. Both version methods read the kernel's own version through
 * RtlGetVersion, which is looked up by name in ntdll on every call.
 */
#include "platform/windows/WindowsSystemInfo.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <cstdio>

namespace horalis::platform {
namespace {

// RtlGetVersion tells the truth whatever the program's manifest says.
OSVERSIONINFOEXW KernelVersion() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto rtlGetVersion =
        ntdll ? reinterpret_cast<RtlGetVersionFunction>(
                    reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    // If ntdll or the function is missing, the structure comes back zeroed except for its size.
    // GetWindowsVersionClass then returns 0, and the display name reads "Windows 0.0 build 0".
    if (rtlGetVersion)
        rtlGetVersion(&info);
    return info;
}

} // namespace

int WindowsSystemInfo::GetWindowsVersionClass() const {
    // The table of NT versions the classes know; any later one is 0.
    const OSVERSIONINFOEXW info = KernelVersion();
    const DWORD major = info.dwMajorVersion;
    const DWORD minor = info.dwMinorVersion;
    // wProductType is 0 when no version was read. In that case 5.2 maps to 9, and 6.0 and 6.1 map
    // to 10 and 12.
    const bool known = info.wProductType != 0;
    const bool workstation = info.wProductType == VER_NT_WORKSTATION;
    if (major == 0)
        return 0;
    if (major <= 4)
        return 5;
    if (major == 5 && minor == 0)
        return 6;
    if (major == 5 && minor == 1)
        return 7;
    if (major == 5 && minor == 2)
        return known && workstation ? 7 : 9;
    if (major == 5)
        return 9;
    if (major == 6 && minor == 0)
        return known && !workstation ? 11 : 10;
    if (major == 6 && minor == 1)
        return known && !workstation ? 11 : 12;
    return 0;
}

std::string WindowsSystemInfo::OSDisplayName() const {
    const OSVERSIONINFOEXW info = KernelVersion();
    char text[96];
    std::snprintf(text, sizeof text, "Windows %lu.%lu build %lu",
                  static_cast<unsigned long>(info.dwMajorVersion),
                  static_cast<unsigned long>(info.dwMinorVersion),
                  static_cast<unsigned long>(info.dwBuildNumber));
    return text;
}

std::string WindowsSystemInfo::LastErrorText(int code) const {
    char suffix[32];
    // The code is appended in hex, so code 5 adds " ($5)".
    std::snprintf(suffix, sizeof suffix, " ($%x)", static_cast<unsigned>(code));
    return Win32ErrorMessage(static_cast<unsigned long>(code)) + suffix;
}

int WindowsSystemInfo::LastErrorCode() const {
    // This reads the calling thread's last error, so it must run before any other call can
    // overwrite it.
    return static_cast<int>(GetLastError());
}

} // namespace horalis::platform
