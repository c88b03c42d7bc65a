#pragma once

#include "core/TimeTemplate.h"
#include "platform/DesktopNotifications.h"
#include "platform/SystemClock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace horalis {

// Tells the desktop's user a few minutes ahead that browsing is about to be
// limited, so a closing window does not come as a surprise: one notification
// per blocked period, naming the time it begins. A notification that could
// not be shown is tried again at the next look. Used by the checker's thread.
class BlockWarning {
public:
    using Log = std::function<void(const std::string&)>;

    // `ahead`: how long before a block begins the warning is shown (positive).
    BlockWarning(std::unique_ptr<platform::IDesktopNotifications> notifications,
                 std::chrono::minutes ahead);

    // One look from `moment` at `timeTemplate`. `log` takes the line of a
    // warning shown; `verbose` why one could not be, once per blocked period.
    void Check(const TTimeTemplate& timeTemplate, const platform::LocalMoment& moment,
               const Log& log, const Log& verbose);

    // The texts, for a block beginning at `start` (a time of day).
    static std::string Summary(std::chrono::minutes start);
    static std::string Body(std::chrono::minutes start);

private:
    std::unique_ptr<platform::IDesktopNotifications> m_notifications;
    std::chrono::minutes m_ahead;
    // The block (its minute of the week) warned of, and the one whose failed
    // warning was logged; both forgotten once no block lies ahead.
    std::optional<int> m_warned;
    std::optional<int> m_failureLogged;
};

} // namespace horalis
