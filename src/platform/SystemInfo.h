#pragma once

#include "platform/Platform.h"

#include <string>

namespace horalis::platform {

// What the operating system says about itself and about its errors.
class ISystemInfo {
public:
    virtual ~ISystemInfo() = default;

    // The version class of the Windows family (1 Win32s ... 12 Windows 7); 0 where
    // it does not apply.
    virtual int GetWindowsVersionClass() const = 0;

    // Human-readable OS name for log headers.
    virtual std::string OSDisplayName() const = 0;

    // The system's message for an error code followed by the code, "%s ($%x)".
    virtual std::string LastErrorText(int code) const = 0;

    // The calling thread's last error code.
    virtual int LastErrorCode() const = 0;
};

inline const ISystemInfo& SystemInfo() {
    return Platform().SystemInfo();
}

} // namespace horalis::platform

namespace horalis {

inline int GetWindowsVersionClass() {
    return platform::SystemInfo().GetWindowsVersionClass();
}
inline std::string LastErrorText() {
    const auto& info = platform::SystemInfo();
    return info.LastErrorText(info.LastErrorCode());
}
inline std::string LastErrorText(int code) {
    return platform::SystemInfo().LastErrorText(code);
}

} // namespace horalis
