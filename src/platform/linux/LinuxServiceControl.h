#pragma once

#include "platform/ServiceControl.h"

namespace horalis::platform {

// Services as systemd units where systemd runs. Where it does not, a service
// counts as installed when its unit file exists and as running when its
// control socket answers (whichever supervisor started it). Custom codes and,
// without systemd, stop requests go through the control socket, whose owner
// checks the sender.
class LinuxServiceControl final : public IServiceControl {
public:
    int GetServiceStatus(const std::string& machineName,
                         const std::string& serviceName) const override;
    bool SendServiceControl(const std::string& machineName, const std::string& serviceName,
                            int code) const override;
    bool StopService(const std::string& machineName, const std::string& serviceName) const override;
    bool AddFirewallException(const std::string& programPath, const std::string& ruleName,
                              std::string* reason) const override;
    bool GrantEveryoneAccess(const std::string& path, bool othersMayWrite) const override;
    long GroupId(const std::string& groupName) const override;
    bool GrantGroupAccess(const std::string& path, long groupId) const override;
    bool InstallService(const ServiceDefinition& definition, std::string* error) const override;
    bool UninstallService(const std::string& serviceName, std::string* error) const override;
    bool StartService(const std::string& serviceName, std::string* error) const override;

    // The unit text for `definition`: its template with the start command
    // replaced by the quoted executable and arguments.
    static std::string UnitText(const ServiceDefinition& definition);
};

} // namespace horalis::platform
