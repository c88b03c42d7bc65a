#include "platform/windows/WindowsServiceHost.h"

// Placeholder until the service manager work lands.
namespace horalis::platform {

void WindowsServiceHost::PrepareProcess() {}
bool WindowsServiceHost::Start(const std::string&, Handlers, std::string* error) {
    if (error)
        *error = "not available yet";
    return false;
}
bool WindowsServiceHost::AlreadyRunning() const { return false; }
void WindowsServiceHost::NotifyReady(const std::string&) {}
void WindowsServiceHost::NotifyStopping() {}
void WindowsServiceHost::NotifyReloading() {}
void WindowsServiceHost::Stop() {}

} // namespace horalis::platform
