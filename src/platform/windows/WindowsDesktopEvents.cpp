#include "platform/windows/WindowsDesktopEvents.h"

// Placeholder until the desktop work lands.
namespace horalis::platform {

std::unique_ptr<IDesktopEvents> WindowsDesktopEvents::Open(std::string* error) {
    if (error)
        *error = "not available yet";
    return nullptr;
}
std::vector<DesktopEvent> WindowsDesktopEvents::Wait(std::chrono::milliseconds) { return {}; }
void WindowsDesktopEvents::Wake() {}

} // namespace horalis::platform
