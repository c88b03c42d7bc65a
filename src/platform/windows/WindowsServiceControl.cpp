#include "platform/windows/WindowsServiceControl.h"

#include "platform/windows/FileAccess.h"

// Placeholder until the service manager work lands.
namespace horalis::platform {

int WindowsServiceControl::GetServiceStatus(const std::string&, const std::string&) const {
    return ServiceManagerUnreachable;
}
bool WindowsServiceControl::SendServiceControl(const std::string&, const std::string&, int) const {
    return false;
}
bool WindowsServiceControl::StopService(const std::string&, const std::string&) const {
    return false;
}
bool WindowsServiceControl::AddFirewallException(const std::string&, const std::string&,
                                                 std::string* reason) const {
    if (reason)
        *reason = "not available yet";
    return false;
}
bool WindowsServiceControl::GrantEveryoneAccess(const std::string& path, bool othersMayWrite) const {
    return SetEveryoneAccess(path, othersMayWrite);
}
long WindowsServiceControl::GroupId(const std::string&) const { return -1; }
bool WindowsServiceControl::GrantGroupAccess(const std::string&, long) const { return false; }
bool WindowsServiceControl::InstallService(const ServiceDefinition&, std::string* error) const {
    if (error)
        *error = "not available yet";
    return false;
}
bool WindowsServiceControl::UninstallService(const std::string&, std::string* error) const {
    if (error)
        *error = "not available yet";
    return false;
}
bool WindowsServiceControl::StartService(const std::string&, std::string* error) const {
    if (error)
        *error = "not available yet";
    return false;
}

} // namespace horalis::platform
