#include "platform/Platform.h"

#include "platform/windows/Unavailable.h"
#include "platform/windows/WindowsDesktopEvents.h"
#include "platform/windows/WindowsDesktopWindows.h"
#include "platform/windows/WindowsFileSystem.h"
#include "platform/windows/WindowsNetworkIdentity.h"
#include "platform/windows/WindowsProcesses.h"
#include "platform/windows/WindowsServiceControl.h"
#include "platform/windows/WindowsServiceHost.h"
#include "platform/windows/WindowsSessions.h"
#include "platform/windows/WindowsSystemClock.h"
#include "platform/windows/WindowsSystemInfo.h"

namespace horalis::platform {
namespace {

// Windows: the agent's side (service, sessions, the interactive desktop).
// The desktop a Protector works on is its own session's; a display name
// means nothing here.
class WindowsPlatform final : public IPlatform {
public:
    const IFileSystem& FileSystem() const override { return m_fileSystem; }
    const INetworkIdentity& NetworkIdentity() const override { return m_networkIdentity; }
    const ISystemInfo& SystemInfo() const override { return m_systemInfo; }
    const IProcesses& Processes() const override { return m_processes; }
    const ISessions& Sessions() const override { return m_sessions; }
    const IServiceControl& ServiceControl() const override { return m_serviceControl; }
    ISystemClock& SystemClock() const override { return m_systemClock; }

    // No catalogues on Windows: Tr() gives the texts as written.
    void StartTranslation() const override {}

    void PrepareServiceProcess() const override { WindowsServiceHost::PrepareProcess(); }
    std::unique_ptr<IServiceHost> CreateServiceHost() const override {
        return std::make_unique<WindowsServiceHost>();
    }

    std::unique_ptr<IDesktopWindows> OpenDesktopWindows(const std::string&,
                                                        std::string* error) const override {
        return WindowsDesktopWindows::Open(error);
    }
    std::unique_ptr<IDesktopEvents> OpenDesktopEvents(const std::string&,
                                                      std::string* error) const override {
        return WindowsDesktopEvents::Open(error);
    }
    std::unique_ptr<IDesktopNotifications>
    OpenDesktopNotifications(const std::string&) const override {
        return std::make_unique<NoDesktopNotifications>();
    }
    std::unique_ptr<IAccessibility> OpenAccessibility(std::chrono::milliseconds) const override {
        return std::make_unique<NoAccessibility>();
    }

private:
    WindowsFileSystem m_fileSystem;
    WindowsNetworkIdentity m_networkIdentity;
    WindowsSystemInfo m_systemInfo;
    WindowsProcesses m_processes;
    WindowsSessions m_sessions;
    WindowsServiceControl m_serviceControl;
    mutable WindowsSystemClock m_systemClock;
};

} // namespace

const IPlatform& Platform() {
    static const WindowsPlatform instance;
    return instance;
}

} // namespace horalis::platform
