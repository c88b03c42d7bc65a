#include "platform/windows/WindowsDesktopWindows.h"

// Placeholder until the desktop work lands.
namespace horalis::platform {

std::unique_ptr<IDesktopWindows> WindowsDesktopWindows::Open(std::string* error) {
    if (error)
        *error = "not available yet";
    return nullptr;
}
bool WindowsDesktopWindows::ListWindows(std::vector<DesktopWindow>&, std::string*) { return false; }
bool WindowsDesktopWindows::CloseWindow(std::uint64_t, std::string*) { return false; }
bool WindowsDesktopWindows::ConfirmWindow(std::uint64_t, std::string*) { return false; }
bool WindowsDesktopWindows::Connected() const { return false; }

} // namespace horalis::platform
