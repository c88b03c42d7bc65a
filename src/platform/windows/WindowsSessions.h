#pragma once

#include "platform/Sessions.h"

namespace horalis::platform {

// The active console session (WTS) and its user.
class WindowsSessions final : public ISessions {
public:
    bool ActiveDesktopSession(DesktopSession& session, std::string* why) const override;
    bool FindShellProcess(ShellProcess& shell) const override;
    std::string GetShellUserSID() const override;
    std::string SIDToAccountName(const std::string& sid) const override;
};

} // namespace horalis::platform
