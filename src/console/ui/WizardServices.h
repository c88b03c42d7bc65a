#pragma once

#include <memory>
#include <string>

namespace horalis {

class TMPManager;

// What an administrator is asked to do by hand when the wizard could not.
enum class ServiceTask { Install, Start, Stop, Remove };

// The two services of this PC as the setup wizard drives them: the template
// server (HoraSrv) and the agent (HoraClient). A seam, so that the wizard's
// tests never touch this machine's real services.
class IWizardServices {
public:
    virtual ~IWizardServices() = default;

    // Whether this process may install, start and stop services here.
    virtual bool CanControlServices() const = 0;
    // A service state code, 0 to 4 (platform::ServiceState).
    virtual int GetServiceStatus(const std::string& serviceName) const = 0;
    // Registers the service; the agent's install may start it too. False
    // with the reason in `error`.
    virtual bool InstallService(const std::string& serviceName, std::string& error) = 0;
    virtual bool StartService(const std::string& serviceName, std::string& error) = 0;
    // Asks it to stop; does not wait.
    virtual bool StopService(const std::string& serviceName, std::string& error) = 0;
    virtual bool RemoveService(const std::string& serviceName, std::string& error) = 0;
    // The shell command with which an administrator does `task` as root;
    // "" when there is none to offer.
    virtual std::string AdminCommand(ServiceTask task, const std::string& serviceName) const = 0;
};

// The real services of this PC through the platform layer. The server is
// registered to run HoraSrv of the console's program folder with the
// server settings file the console prepares; the agent is installed the way
// the console installs it on its own PC from the main window (copied to the
// agents' program folder of "Remote Access", registered, started).
std::unique_ptr<IWizardServices> CreateLocalWizardServices(TMPManager& manager);

} // namespace horalis
