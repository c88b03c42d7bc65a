#pragma once

#include "platform/DesktopEvents.h"

#include <memory>

namespace horalis::platform {

// System events of the session, taken by a hidden message window.
class WindowsDesktopEvents final : public IDesktopEvents {
public:
    static std::unique_ptr<IDesktopEvents> Open(std::string* error);
    std::vector<DesktopEvent> Wait(std::chrono::milliseconds timeout) override;
    void Wake() override;
};

} // namespace horalis::platform
