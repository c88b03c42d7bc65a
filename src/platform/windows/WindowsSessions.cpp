#include "platform/windows/WindowsSessions.h"

// Placeholder until the session work lands.
namespace horalis::platform {

bool WindowsSessions::ActiveDesktopSession(DesktopSession&, std::string* why) const {
    if (why)
        *why = "not available yet";
    return false;
}
bool WindowsSessions::FindShellProcess(ShellProcess&) const { return false; }
std::string WindowsSessions::GetShellUserSID() const { return ""; }
std::string WindowsSessions::SIDToAccountName(const std::string&) const { return ""; }

} // namespace horalis::platform
