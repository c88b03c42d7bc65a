#pragma once

#include "platform/Platform.h"

#include <memory>
#include <string>

namespace horalis::platform {

// Short messages to the desktop's user, shown by the session's own
// notification service (the bubble in a corner of the screen). Nothing is
// shown where no such service runs; the caller decides whether that matters.
// An object is used by one thread at a time.
class IDesktopNotifications {
public:
    virtual ~IDesktopNotifications() = default;

    // Shows `summary` (one short line) with `body` below it, both UTF-8.
    // false (with the reason) when no service took it: the session has no
    // bus, no service runs, or it did not answer within a couple of seconds.
    virtual bool Notify(const std::string& summary, const std::string& body,
                        std::string* error) = 0;
};

// The notification service of the session whose bus is at `sessionBus`
// ("": the session's own, from the environment). Connects for each
// notification, so a service that starts or restarts later is found.
inline std::unique_ptr<IDesktopNotifications>
OpenDesktopNotifications(const std::string& sessionBus = "") {
    return Platform().OpenDesktopNotifications(sessionBus);
}

} // namespace horalis::platform
