/*
 * Builds the single Linux platform object and gives out its parts. The long-lived parts are
 * members of one function-local static, so references returned by the accessors stay valid for the
 * whole run. The Open and Create methods instead give the caller a new object on each call, owned
 * through unique_ptr.
 */
#include "platform/Platform.h"

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/LinuxDesktopEvents.h"
#include "platform/linux/LinuxDesktopNotifications.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxNetworkIdentity.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/LinuxServiceControl.h"
#include "platform/linux/LinuxServiceHost.h"
#include "platform/linux/LinuxSessions.h"
#include "platform/linux/LinuxSystemClock.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/LinuxTranslation.h"
#include "platform/linux/X11DesktopWindows.h"

#include <filesystem>

namespace horalis::platform {
namespace {

// Linux: X11 desktops, with systemd and logind where they run.
class LinuxPlatform final : public IPlatform {
public:
    const IFileSystem& FileSystem() const override { return m_fileSystem; }
    const INetworkIdentity& NetworkIdentity() const override { return m_networkIdentity; }
    const ISystemInfo& SystemInfo() const override { return m_systemInfo; }
    const IProcesses& Processes() const override { return m_processes; }
    const ISessions& Sessions() const override { return m_sessions; }
    const IServiceControl& ServiceControl() const override { return m_serviceControl; }
    // The clock holds no state of its own; setting it changes the machine's.
    ISystemClock& SystemClock() const override { return m_systemClock; }

    void StartTranslation() const override {
        // Catalogues are found relative to the program's own path, so a build tree and an
        // installation each find their own.
        StartGettextTranslation(m_fileSystem.ExecutablePath());
    }

    void PrepareServiceProcess() const override { LinuxServiceHost::PrepareProcess(); }
    std::unique_ptr<IServiceHost> CreateServiceHost() const override {
        return std::make_unique<LinuxServiceHost>();
    }

    std::unique_ptr<IDesktopWindows> OpenDesktopWindows(const std::string& display,
                                                        std::string* error) const override {
        return X11DesktopWindows::Open(display, error);
    }
    std::unique_ptr<IDesktopEvents> OpenDesktopEvents(const std::string& display,
                                                      std::string* error) const override {
        return LinuxDesktopEvents::Open(display, error);
    }
    std::unique_ptr<IDesktopNotifications>
    OpenDesktopNotifications(const std::string& sessionBus) const override {
        // Every notifier gets the same default timeout; only the session bus address differs.
        return std::make_unique<LinuxDesktopNotifications>(
            sessionBus, LinuxDesktopNotifications::DefaultTimeout);
    }
    std::unique_ptr<IAccessibility>
    OpenAccessibility(std::chrono::milliseconds timeout) const override {
        return std::make_unique<AtspiAccessibility>(timeout);
    }

private:
    LinuxFileSystem m_fileSystem;
    LinuxNetworkIdentity m_networkIdentity;
    LinuxSystemInfo m_systemInfo;
    LinuxProcesses m_processes;
    LinuxSessions m_sessions;
    LinuxServiceControl m_serviceControl;
    // mutable lets the const SystemClock accessor hand out a changeable reference.
    mutable LinuxSystemClock m_systemClock;
};

} // namespace

const IPlatform& Platform() {
    // Built on the first call; C++ runs this initialization once, even when several threads call
    // at the same time.
    static const LinuxPlatform instance;
    return instance;
}

} // namespace horalis::platform
