#pragma once

#include "platform/DesktopNotifications.h"

#include <chrono>

namespace horalis::platform {

// org.freedesktop.Notifications on the session bus, over a private libdbus
// connection opened for each call and closed after it; every call waits at
// most the time limit.
class LinuxDesktopNotifications final : public IDesktopNotifications {
public:
    // A bubble should not hold a pass up for long.
    static constexpr std::chrono::milliseconds DefaultTimeout{2000};

    LinuxDesktopNotifications(std::string sessionBus, std::chrono::milliseconds timeout);

    bool Notify(const std::string& summary, const std::string& body, std::string* error) override;

private:
    std::string m_sessionBus;
    int m_timeoutMs;
};

} // namespace horalis::platform
