#pragma once

#include "platform/Platform.h"

#include <functional>
#include <memory>
#include <string>

namespace horalis::platform {

// Who sent a request to a running service.
struct ControlSender {
    long pid = -1;
    long uid = -1;
};

// The running service's side of the service manager: stop requests, custom
// control codes, and telling the manager when the service is ready.
class IServiceHost {
public:
    struct Handlers {
        // A stop was requested (by the service manager, a signal or an
        // allowed sender). Called once, on the host's own thread.
        std::function<void()> onStop;
        // A custom control code; true when taken. The handler decides which
        // senders it accepts. Unset: every code is refused.
        std::function<bool(int code, const ControlSender& sender)> onControl;
        // The settings are to be read again (SIGHUP). Called on the host's
        // own thread. Unset: the request is ignored.
        std::function<void()> onReload;
    };

    virtual ~IServiceHost() = default;

    // Starts taking requests for `serviceName`. False (with the reason) when
    // the control channel cannot be opened, or another instance of the
    // service already answers on it (AlreadyRunning() tells which); stop
    // signals are taken either way.
    virtual bool Start(const std::string& serviceName, Handlers handlers, std::string* error) = 0;
    // Start failed because another instance of the service runs.
    virtual bool AlreadyRunning() const = 0;
    // The service serves: from now on its status is "running", and the
    // service manager learns it (with a one-line status text).
    virtual void NotifyReady(const std::string& status) = 0;
    virtual void NotifyStopping() = 0;
    // Around reading the settings again: the manager shows the service as
    // reloading until NotifyReady.
    virtual void NotifyReloading() = 0;
    // Stops taking requests; waits for a handler in progress.
    virtual void Stop() = 0;
};

// To be called first in main, before any thread starts and before any
// library installs signal handlers: stop signals are then held for the host
// instead of ending the process.
inline void PrepareServiceProcess() {
    Platform().PrepareServiceProcess();
}

inline std::unique_ptr<IServiceHost> CreateServiceHost() {
    return Platform().CreateServiceHost();
}

} // namespace horalis::platform
