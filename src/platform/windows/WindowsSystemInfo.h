#pragma once

#include "platform/SystemInfo.h"

namespace horalis::platform {

// Version class from the kernel's own version (the compatibility layer would
// lie to a program without a manifest), messages from FormatMessage.
class WindowsSystemInfo final : public ISystemInfo {
public:
    int GetWindowsVersionClass() const override;
    std::string OSDisplayName() const override;
    std::string LastErrorText(int code) const override;
    int LastErrorCode() const override;
};

} // namespace horalis::platform
