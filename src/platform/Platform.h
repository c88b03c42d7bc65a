#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace horalis::platform {

class IAccessibility;
class IDesktopEvents;
class IDesktopNotifications;
class IDesktopWindows;
class IFileSystem;
class INetworkIdentity;
class IProcesses;
class IServiceControl;
class IServiceHost;
class ISessions;
class ISystemClock;
class ISystemInfo;

// The one door to the operating system: every facility of the platform layer
// is reached through this object, one accessor or creator per concern, so a
// port supplies one implementation of it. The interfaces are declared in
// their own headers (platform/FileSystem.h, ...), each with a short free
// accessor for its callers, e.g. platform::FileSystem().
class IPlatform {
public:
    virtual ~IPlatform() = default;

    // Concerns that are one per process; they live as long as the process.
    virtual const IFileSystem& FileSystem() const = 0;
    virtual const INetworkIdentity& NetworkIdentity() const = 0;
    virtual const ISystemInfo& SystemInfo() const = 0;
    virtual const IProcesses& Processes() const = 0;
    virtual const ISessions& Sessions() const = 0;
    virtual const IServiceControl& ServiceControl() const = 0;
    virtual ISystemClock& SystemClock() const = 0;

    // Texts passed through Tr() in the user's language from here on
    // (platform/Translation.h).
    virtual void StartTranslation() const = 0;

    // The running service's side of the service manager (platform/ServiceHost.h).
    virtual void PrepareServiceProcess() const = 0;
    virtual std::unique_ptr<IServiceHost> CreateServiceHost() const = 0;

    // What a program in a desktop session opens for itself; each object is
    // its own connection (see the interfaces' headers for the arguments).
    virtual std::unique_ptr<IDesktopWindows> OpenDesktopWindows(const std::string& display,
                                                                std::string* error) const = 0;
    virtual std::unique_ptr<IDesktopEvents> OpenDesktopEvents(const std::string& display,
                                                              std::string* error) const = 0;
    virtual std::unique_ptr<IDesktopNotifications>
    OpenDesktopNotifications(const std::string& sessionBus) const = 0;
    virtual std::unique_ptr<IAccessibility>
    OpenAccessibility(std::chrono::milliseconds timeout) const = 0;
};

// This operating system's platform; implemented once per OS.
const IPlatform& Platform();

} // namespace horalis::platform
