/*
 * Linux answers for system information; the Windows version class here is always 0.
 */
#pragma once

#include "platform/SystemInfo.h"

namespace horalis::platform {

class LinuxSystemInfo final : public ISystemInfo {
public:
    int GetWindowsVersionClass() const override { return 0; }
    std::string OSDisplayName() const override;
    std::string LastErrorText(int code) const override;
    int LastErrorCode() const override;
};

} // namespace horalis::platform
