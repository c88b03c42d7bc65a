#pragma once

#include "platform/DesktopWindows.h"

#include <memory>

namespace horalis::platform {

// Top-level windows of the interactive desktop (EnumWindows, WM_CLOSE). The
// class hint's two parts are, here, the owning process's image name
// ("chrome.exe") and the window class ("Chrome_WidgetWin_1"). Windows has no
// window roles: `role` stays empty.
class WindowsDesktopWindows final : public IDesktopWindows {
public:
    static std::unique_ptr<IDesktopWindows> Open(std::string* error);
    bool ListWindows(std::vector<DesktopWindow>& windows, std::string* error) override;
    bool CloseWindow(std::uint64_t id, std::string* error) override;
    bool ConfirmWindow(std::uint64_t id, std::string* error) override;
    bool Connected() const override { return true; }
};

} // namespace horalis::platform
