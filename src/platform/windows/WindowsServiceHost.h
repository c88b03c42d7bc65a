#pragma once

#include "platform/ServiceHost.h"

namespace horalis::platform {

// The running service under the service control manager.
class WindowsServiceHost final : public IServiceHost {
public:
    static void PrepareProcess();
    bool Start(const std::string& serviceName, Handlers handlers, std::string* error) override;
    bool AlreadyRunning() const override;
    void NotifyReady(const std::string& status) override;
    void NotifyStopping() override;
    void NotifyReloading() override;
    void Stop() override;
};

} // namespace horalis::platform
