#pragma once

#include "platform/Sessions.h"

#include <string>

namespace horalis::platform {

// Sessions from logind (looked up at run time, so the program runs where
// libsystemd or logind is missing) or from the utmp login records.
class LinuxSessions final : public ISessions {
public:
    bool ActiveDesktopSession(DesktopSession& session, std::string* why) const override;
    bool FindShellProcess(ShellProcess& shell) const override;
    std::string GetShellUserSID() const override;
    std::string SIDToAccountName(const std::string& sid) const override;

    // The login record file that is read: HORALIS_UTMP_FILE, else the system's.
    static std::string UtmpFile();
    // The first live user entry on an X display in a login record file.
    static bool FromUtmp(const std::string& fileName, DesktopSession& session, std::string* why);
    static bool FromLogind(DesktopSession& session, std::string* why);
    // Fills the account fields and the environment from the user's name or
    // uid and the session leader's environment.
    static bool CompleteSession(DesktopSession& session, std::string* why);
};

} // namespace horalis::platform
