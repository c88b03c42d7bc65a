/*
 * Declares the Windows implementation of IServiceControl, whose operations all take machine,
 * service, path or rule names as strings and report failure through their return value or an
 * optional text out-parameter. Each method is a const override, so the object holds no state of
 * its own.
 */
#pragma once

#include "platform/ServiceControl.h"

namespace horalis::platform {

// The service control manager, access lists and the firewall.
class WindowsServiceControl final : public IServiceControl {
public:
    int GetServiceStatus(const std::string& machineName,
                         const std::string& serviceName) const override;
    bool SendServiceControl(const std::string& machineName, const std::string& serviceName,
                            int code) const override;
    bool StopService(const std::string& machineName, const std::string& serviceName) const override;
    bool AddFirewallException(const std::string& programPath, const std::string& ruleName,
                              std::string* reason) const override;
    bool GrantEveryoneAccess(const std::string& path, bool othersMayWrite) const override;
    // The group id returned here is the number GrantGroupAccess takes, so a caller looks a group
    // up by name before granting it access to a path.
    long GroupId(const std::string& groupName) const override;
    bool GrantGroupAccess(const std::string& path, long groupId) const override;
    bool InstallService(const ServiceDefinition& definition, std::string* error) const override;
    bool UninstallService(const std::string& serviceName, std::string* error) const override;
    bool StartService(const std::string& serviceName, std::string* error) const override;
};

} // namespace horalis::platform
